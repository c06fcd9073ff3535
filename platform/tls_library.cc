// OpenSSL's start without a configuration (platform/tls_library.h).
#include "platform/tls_library.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace platform {

void InitTlsLibrary() {
  // OpenSSL runs its configuration step once per process: the first start decides, and a
  // later start that asks for the configuration (libcurl's) finds it done. libssl's start
  // includes libcrypto's.
  static const bool started = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)started;
}

}  // namespace platform
