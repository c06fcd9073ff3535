// File: platform/tls_library.h
//
// How the TLS library (OpenSSL) starts in the installer and in the programs that use its
// downloader and HTTP layer: without reading any configuration file. OpenSSL loads the
// configuration OPENSSL_CONF names, or the one in its compiled-in folder, and every provider
// module or engine that configuration lists (from OPENSSL_MODULES too). The environment cut
// (platform/environment_cut.h) drops the variables; this closes the compiled-in folder, which on
// Windows is often one that any user may create.
//
// The Windows form is the same call, first thing in wWinMain after the loader settings and
// the environment (platform/environment_cut.h).
#pragma once

namespace platform {

// Starts OpenSSL without a configuration file (OPENSSL_init_ssl with
// OPENSSL_INIT_NO_LOAD_CONFIG): no configuration is read, the one OPENSSL_CONF names or the
// one in OpenSSL's compiled-in folder, so none loads a provider module or an engine into the
// process. OpenSSL decides once per process, at its first start, and anything that uses it
// starts it (libcurl's curl_global_init, a digest, the reporting library's encryption): call
// this before anything else uses OpenSSL. The installer calls it first thing in main; the
// downloader and the HTTP layer call it again before curl_global_init, for the programs that
// use them without the installer. Any thread; calls after the first do nothing.
void InitTlsLibrary();

}  // namespace platform
