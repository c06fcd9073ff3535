/*
 * Holds one process-wide WireSettings, built from the built-in collector address, public key and
 * session-key pair on the first call to GetWireSettings or SetWireSettings. SetWireSettings checks
 * a candidate and, only if every check passes, overwrites that shared copy in place, so references
 * returned earlier by GetWireSettings see the new values.
 */
#include "ostrel_sdk/src/report/wire_settings.h"

#include <cctype>

namespace ostrel {
namespace {

constexpr char kCollectorHost[] = "ostrel-collector.mirovex.com";
constexpr std::uint16_t kCollectorPort = 8081;

constexpr char kCollectorPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDSAMc3GxGz4O2h0vhiYKARf+iC\n"
    "Swg2x6yk/lCBJp0han5DdLeP5STHv7vWT9yAT6wWBbvJswhS7wmTQXQatHIE3Q1N\n"
    "076akisKPB54OGMUL8dgyH8UXOciK6RoWS7dsz8oreqiWPz0aqsOD2rkYJi8PFd1\n"
    "g5FMeNEmAMW0GgD7iwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

constexpr char kDefaultSessionKey[] = "fb7ea8d135f4ce8e";
constexpr char kDefaultEncryptedSessionKey[] =
    "mRlRhtZgwDfoYdwavg8J3zQYhcxRmCzPs6D0aqJnhsv0hwWag00Nub0Boh6lNwPfs12ISp1zxTtCJb3GI41mqu"
    "VVBfSl8VlZd041RjJU5A+x37l9Yj4L0x/o882/+CMT2mD/s1kKs9iuGo8Bv/UlF2O6/tATT0PKgnp3i4xQ8zk=";

// As a function-local static, the object is initialised on first use, and C++ makes only that
// initialisation thread-safe; later assignments through the returned reference have no locking.
WireSettings& Current() {
  static WireSettings settings = DefaultWireSettings();
  return settings;
}

// The length is checked first, so a 15-character string fails without a scan. std::isxdigit
// accepts 'A' to 'F' as well as 'a' to 'f'. The unsigned char cast keeps it defined for bytes
// above 127.
bool IsHexKey(const std::string& key) {
  if (key.size() != 16) return false;
  for (char c : key) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

WireSettings DefaultWireSettings() {
  return WireSettings{kCollectorHost, kCollectorPort, kCollectorPublicKey, kDefaultSessionKey,
                      kDefaultEncryptedSessionKey};
}

const WireSettings& GetWireSettings() { return Current(); }

// All four checks must pass before anything is replaced; the public key is taken as given.
bool SetWireSettings(const WireSettings& settings) {
  if (settings.collector_host.empty() || settings.collector_port == 0 ||
      !IsHexKey(settings.default_session_key) ||
      settings.default_encrypted_session_key.size() != 172) {
    return false;
  }
  Current() = settings;
  return true;
}

}  // namespace ostrel
