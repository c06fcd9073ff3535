// File: platform/net_config.h
//
// What the machine says about reaching servers, in the forms TLS and HTTP clients take:
// the trusted CA certificates (the host's system store plus machine.json "ca_file") and the
// "hosts" map as connect-to entries ("name:port:address:port"). Clients always verify the
// peer and its host name against these.
//
// Thread-safety: any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// PEM text of every trusted CA: the system bundle followed by the machine's extra CA file.
// Empty only when neither can be read.
std::string TrustedCaPem();

// One "name:port:address:port" entry per hosts-map line.
std::vector<std::string> ConnectToEntries();

}  // namespace platform
