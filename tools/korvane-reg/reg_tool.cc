/*
 * Implements a small registry command-line tool with add, query and delete subcommands. Run parses
 * the arguments into a Command and dispatches to Add, Query or Delete. Each of these opens keys
 * through the Key wrapper and returns an LSTATUS. Run turns a failing status into one ERROR line,
 * using the message the operation set or else MessageFor. Add turns /t and /d into raw bytes with
 * Encode, and Query turns stored bytes back into text with Show. The two must agree on formats
 * such as the literal \0 separator between REG_MULTI_SZ parts. The exit code is 0 on success and 1
 * on any failure, bad syntax included.
 */
#include "tools/korvane-reg/reg_tool.h"

#include <cstdio>
#include <optional>

#include "platform/registry.h"
#include "platform/registry_key_text.h"
#include "platform/text.h"

namespace korvane::reg_tool {

// Printed to stdout for an explicit help request, and to stderr after a syntax error or when no
// arguments are given.
const char kUsage[] =
    "usage: korvane-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       korvane-reg query KEY [/v NAME | /ve]\n"
    "       korvane-reg delete KEY [/v NAME | /ve] /f\n"
    "  KEY   ROOT\\subkey, ROOT one of HKLM, HKCR, HKCU or their long names\n"
    "  TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (parts split by \\0), REG_DWORD,\n"
    "        REG_QWORD (decimal or 0x hex), REG_BINARY (hex digits)\n"
    "  /f    overwrite an existing value (add); required by delete, which never prompts\n"
    "The registry is registry.db in the machine folder: $KORVANE_MACHINE, or\n"
    "${XDG_DATA_HOME:-$HOME/.local/share}/korvane/machine when it is unset.\n";

namespace {

struct Failure {
  std::string message;
};

// Message for a failing status when the operation set no message of its own; any other code is
// shown as a number, e.g. code 87 gives "The operation failed with code 87.".
std::string MessageFor(win::LSTATUS code) {
  switch (code) {
    case win::ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case win::ERROR_ACCESS_DENIED: return "Access is denied.";
    case win::ERROR_KEY_DELETED: return "The key was deleted meanwhile.";
    default: return "The operation failed with code " + std::to_string(code) + ".";
  }
}

// One parsed command line. root and type hold defaults until Parse or /t overwrite them, and a
// missing data is encoded as the empty string.
struct Command {
  std::string op;
  win::HKEY root = win::HKEY_LOCAL_MACHINE;
  std::u16string sub_key;
  std::optional<std::u16string> value;  // set by /v or /ve (the empty name)
  std::string type = "REG_SZ";
  std::optional<std::string> data;
  bool force = false;
};

// error is set to "Invalid syntax." up front, so every early nullopt return carries a message; it
// is cleared only on success. Options may start with / or -, match case-insensitively, and each
// may appear at most once. A repeated or misplaced option, e.g. /t with query, is refused rather
// than overriding the first one.
std::optional<Command> Parse(const std::vector<std::string>& args, std::string& error) {
  error = "Invalid syntax.";
  if (args.size() < 2) return std::nullopt;
  Command cmd;
  cmd.op = platform::AsciiLower(args[0]);
  if (cmd.op != "add" && cmd.op != "query" && cmd.op != "delete") return std::nullopt;
  auto rooted = platform::ParseKeyText(platform::Utf8ToUtf16(args[1]));
  if (!rooted.ok()) {
    error = "Invalid key name.";
    return std::nullopt;
  }
  cmd.root = rooted->root;
  cmd.sub_key = rooted->sub_key;
  bool typed = false;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string opt = platform::AsciiLower(args[i]);
    // A bare "/" or "-" is shorter than two characters and is refused here.
    if (opt.size() < 2 || (opt[0] != '/' && opt[0] != '-')) return std::nullopt;
    opt = opt.substr(1);
    bool has_next = i + 1 < args.size();
    // Both /v and /ve set value, so naming a value twice in either form falls through to the
    // refusal branch.
    if (opt == "v" && has_next && !cmd.value) {
      cmd.value = platform::Utf8ToUtf16(args[++i]);
    } else if (opt == "ve" && !cmd.value) {
      cmd.value = std::u16string();
    } else if (opt == "t" && has_next && cmd.op == "add" && !typed) {
      cmd.type = args[++i];
      // Uppercased so that /t reg_dword matches the type names Encode compares against.
      cmd.type = platform::AsciiUpper(cmd.type);
      typed = true;
    } else if (opt == "d" && has_next && cmd.op == "add" && !cmd.data) {
      cmd.data = args[++i];
    } else if (opt == "f" && cmd.op != "query" && !cmd.force) {
      cmd.force = true;
    } else {
      return std::nullopt;
    }
  }
  error.clear();
  return cmd;
}

// Lowest byte first, e.g. v=0x1234 with 4 bytes gives 34 12 00 00.
std::string LittleEndian(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Each UTF-16 unit becomes its low byte then its high byte, e.g. u'A' gives 41 00.
std::string WideBytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Decimal, or hex after a 0x or 0X prefix; an empty text counts as 0. Overflow is caught before it
// happens: for REG_DWORD, "4294967296" reaches v=429496729 with d=6, and (4294967295-6)/10 is
// 429496728, so the text is refused.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t max) {
  if (text.empty()) return 0;
  // A bare "0x" is too short to count as hex, so its 'x' is read as a bad decimal digit.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::uint64_t v = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    char c = text[i];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
    std::uint64_t base = hex ? 16 : 10;
    if (d < 0 || v > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    v = v * base + static_cast<std::uint64_t>(d);
  }
  return v;
}

// The raw bytes that /t and /d describe.
std::optional<std::pair<win::DWORD, std::string>> Encode(const Command& cmd) {
  // Without /d the data is empty: an empty string, an empty multi-string, the number 0, or no
  // bytes.
  const std::string data = cmd.data.value_or("");
  if (cmd.type == "REG_SZ" || cmd.type == "REG_EXPAND_SZ") {
    return std::make_pair(cmd.type == "REG_SZ" ? win::REG_SZ : win::REG_EXPAND_SZ,
                          WideBytes(platform::Utf8ToUtf16(data) + u'\0'));
  }
  // Parts are split on the two characters backslash and zero, empty parts are dropped, and each
  // part gets a NUL plus one final NUL, e.g. "a\0\0b" becomes u"a\0b\0\0".
  if (cmd.type == "REG_MULTI_SZ") {
    std::u16string all;
    size_t start = 0;
    for (;;) {
      size_t sep = data.find("\\0", start);
      std::string part = data.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
      if (!part.empty()) all += platform::Utf8ToUtf16(part) + u'\0';
      if (sep == std::string::npos) break;
      start = sep + 2;
    }
    all += u'\0';
    return std::make_pair(win::REG_MULTI_SZ, WideBytes(all));
  }
  if (cmd.type == "REG_DWORD" || cmd.type == "REG_QWORD") {
    bool dword = cmd.type == "REG_DWORD";
    auto v = ParseNumber(data, dword ? 0xFFFFFFFFull : ~0ull);
    if (!v) return std::nullopt;
    return std::make_pair(dword ? win::REG_DWORD : win::REG_QWORD, LittleEndian(*v, dword ? 4 : 8));
  }
  if (cmd.type == "REG_BINARY") {
    // Two hex digits per byte, e.g. "0aFF" gives bytes 0A FF; an odd count is refused.
    if (data.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < data.size(); i += 2) {
      auto v = ParseNumber("0x" + data.substr(i, 2), 0xFF);
      if (!v) return std::nullopt;
      bytes.push_back(static_cast<char>(*v));
    }
    return std::make_pair(win::REG_BINARY, bytes);
  }
  return std::nullopt;
}

// Types without a name here are shown by number, e.g. type 12 as REG_TYPE_12.
std::string TypeName(win::DWORD type) {
  switch (type) {
    case win::REG_NONE: return "REG_NONE";
    case win::REG_SZ: return "REG_SZ";
    case win::REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case win::REG_BINARY: return "REG_BINARY";
    case win::REG_DWORD: return "REG_DWORD";
    case win::REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case win::REG_LINK: return "REG_LINK";
    case win::REG_MULTI_SZ: return "REG_MULTI_SZ";
    case win::REG_QWORD: return "REG_QWORD";
    default: return "REG_TYPE_" + std::to_string(type);
  }
}

// Pairs bytes low-then-high into UTF-16 units; an odd trailing byte is dropped.
std::u16string WideFromBytes(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

// Uppercase hex, two characters per byte, e.g. bytes 0A FF give "0AFF".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Formats stored bytes for query output. Strings stop at their first NUL, and multi-strings are
// joined with a literal \0 until an empty part. REG_DWORD and REG_QWORD of the right size are
// printed as lowercase 0x hex, and anything else is shown as hex bytes.
std::string Show(win::DWORD type, const std::string& data) {
  if (type == win::REG_SZ || type == win::REG_EXPAND_SZ) {
    std::u16string text = WideFromBytes(data);
    return platform::Utf16ToUtf8(text.substr(0, text.find(u'\0')));
  }
  if (type == win::REG_MULTI_SZ) {
    std::u16string text = WideFromBytes(data), shown;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find(u'\0', start);
      if (end == start) break;
      if (!shown.empty()) shown += u"\\0";
      shown += text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    return platform::Utf16ToUtf8(shown);
  }
  if ((type == win::REG_DWORD && data.size() == 4) || (type == win::REG_QWORD && data.size() == 8)) {
    std::uint64_t v = 0;
    // Walks from the last byte back to rebuild the little-endian value, e.g. 34 12 00 00 gives
    // 0x1234.
    for (size_t i = data.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(data[i]);
    // Room for "0x", 16 hex digits and the terminator.
    char buf[24];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
    return buf;
  }
  return Hex(data);
}

// One trailing backslash is removed so the printed path never ends in a separator.
std::string KeyText(win::HKEY root, std::u16string sub) {
  if (!sub.empty() && sub.back() == u'\\') sub.pop_back();
  std::u16string out(platform::RootKeyName(root));
  if (!sub.empty()) out += u"\\" + sub;
  return platform::Utf16ToUtf8(out);
}

// The unnamed value prints as (Default); the fields are separated by four spaces.
std::string ValueLine(const std::u16string& name, win::DWORD type, const std::string& data) {
  std::string shown = name.empty() ? "(Default)" : platform::Utf16ToUtf8(name);
  return "    " + shown + "    " + TypeName(type) + "    " + Show(type, data) + "\n";
}

// Owns one opened key and closes it on destruction. It cannot be copied, so the handle is never
// closed twice. out() hands the handle's address to the APIs that open or create a key.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) win::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  win::HKEY* out() { return &key_; }
  win::HKEY get() const { return key_; }

 private:
  win::HKEY key_ = nullptr;
};

// First asks for the size with no buffer, then reads into a buffer of that size and trims it to
// the size actually returned.
win::LSTATUS ReadValue(win::HKEY key, const std::u16string& name, win::DWORD& type, std::string& data) {
  for (;;) {
    win::DWORD size = 0;
    win::LSTATUS rc = win::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != win::ERROR_SUCCESS) return rc;
    data.assign(size, '\0');
    rc = win::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                               reinterpret_cast<win::BYTE*>(data.data()), &size);
    if (rc == win::ERROR_MORE_DATA) continue;  // grew meanwhile
    data.resize(size);
    return rc;
  }
}

// Always enumerates index 0, because each child found there is deleted before the next call, which
// moves the next child to index 0. The key itself is deleted once no child is left, and the first
// failure stops the walk.
win::LSTATUS DeleteTree(win::HKEY root, const std::u16string& sub) {
  Key key;
  win::LSTATUS rc = win::RegOpenKeyExW(root, sub.c_str(), 0, win::KEY_READ, key.out());
  if (rc != win::ERROR_SUCCESS) return rc;
  for (;;) {
    char16_t name[256];
    win::DWORD length = 256;
    rc = win::RegEnumKeyExW(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    if (rc != win::ERROR_SUCCESS) return rc;
    rc = DeleteTree(root, sub + u"\\" + std::u16string(name, length));
    if (rc != win::ERROR_SUCCESS) return rc;
  }
  return win::RegDeleteKeyW(root, sub.c_str());
}

// Encoding happens before the key is created, so a bad /t or /d leaves the registry untouched.
// Without /v, add only creates the key.
win::LSTATUS Add(const Command& cmd, std::ostream& out, std::string& error) {
  win::HKEY root = cmd.root;
  std::optional<std::pair<win::DWORD, std::string>> encoded;
  if (cmd.value) {
    encoded = Encode(cmd);
    if (!encoded) {
      error = "Invalid syntax. Specify a valid type and data for /t and /d.";
      return win::ERROR_INVALID_PARAMETER;
    }
  }
  Key key;
  win::LSTATUS rc = win::RegCreateKeyExW(root, cmd.sub_key.c_str(), 0, nullptr,
                                         win::REG_OPTION_NON_VOLATILE, win::KEY_READ | win::KEY_WRITE,
                                         nullptr, key.out(), nullptr);
  if (rc != win::ERROR_SUCCESS) return rc;
  if (cmd.value) {
    // A query with no buffers is used only to learn whether the value exists.
    if (!cmd.force && win::RegQueryValueExW(key.get(), cmd.value->c_str(), nullptr, nullptr, nullptr,
                                            nullptr) == win::ERROR_SUCCESS) {
      error = "The value exists; add /f to overwrite it.";
      return win::ERROR_ALREADY_EXISTS;
    }
    const std::string& bytes = encoded->second;
    rc = win::RegSetValueExW(key.get(), cmd.value->c_str(), 0, encoded->first,
                             reinterpret_cast<const win::BYTE*>(bytes.data()),
                             static_cast<win::DWORD>(bytes.size()));
    if (rc != win::ERROR_SUCCESS) return rc;
  }
  out << "The operation completed successfully.\n";
  return win::ERROR_SUCCESS;
}

// With /v it prints the key path and that one value. Otherwise it prints every value, then a blank
// line, then one line per direct subkey, all built in one string and written only once every read
// has succeeded.
win::LSTATUS Query(const Command& cmd, std::ostream& out) {
  Key key;
  win::LSTATUS rc = win::RegOpenKeyExW(cmd.root, cmd.sub_key.c_str(), 0,
                                       win::KEY_READ, key.out());
  if (rc != win::ERROR_SUCCESS) return rc;
  // Appended, not "\n" + ...: g++ 12 at -O2 takes that for an overlapping copy.
  std::string text(1, '\n');
  text += KeyText(cmd.root, cmd.sub_key);
  text += '\n';
  if (cmd.value) {
    win::DWORD type = 0;
    std::string data;
    rc = ReadValue(key.get(), *cmd.value, type, data);
    if (rc != win::ERROR_SUCCESS) return rc;
    out << text << ValueLine(*cmd.value, type, data) << "\n";
    return win::ERROR_SUCCESS;
  }
  for (win::DWORD i = 0;; ++i) {
    // Value names are read into a 16384-unit buffer and subkey names into a 256-unit one; the
    // returned length is used instead of a terminator.
    char16_t name[16384];
    win::DWORD length = 16384;
    win::DWORD type = 0, size = 0;
    rc = win::RegEnumValueW(key.get(), i, name, &length, nullptr, &type, nullptr, &size);
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    if (rc != win::ERROR_SUCCESS) return rc;
    std::string data;
    std::u16string value_name(name, length);
    if ((rc = ReadValue(key.get(), value_name, type, data)) != win::ERROR_SUCCESS) return rc;
    text += ValueLine(value_name, type, data);
  }
  text += "\n";
  for (win::DWORD i = 0;; ++i) {
    char16_t name[256];
    win::DWORD length = 256;
    rc = win::RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    if (rc != win::ERROR_SUCCESS) return rc;
    std::u16string sub = cmd.sub_key;
    if (!sub.empty() && sub.back() != u'\\') sub += u'\\';
    text += KeyText(cmd.root, sub + std::u16string(name, length)) + "\n";
  }
  out << text;
  return win::ERROR_SUCCESS;
}

// Deleting never asks for confirmation, so /f is required. Without a value name the whole key and
// all its subkeys are removed.
win::LSTATUS Delete(const Command& cmd, std::ostream& out, std::string& error) {
  if (!cmd.force) {
    error = "korvane-reg does not prompt; add /f to delete.";
    return win::ERROR_INVALID_PARAMETER;
  }
  win::HKEY root = cmd.root;
  win::LSTATUS rc;
  if (cmd.value) {
    Key key;
    rc = win::RegOpenKeyExW(root, cmd.sub_key.c_str(), 0, win::KEY_SET_VALUE, key.out());
    if (rc == win::ERROR_SUCCESS) rc = win::RegDeleteValueW(key.get(), cmd.value->c_str());
  } else {
    auto parts = platform::SubKeyParts(cmd.sub_key);
    // An empty subkey path is refused, so a root key alone can never be deleted.
    if (!parts.ok() || parts->empty()) {
      error = "Invalid key name.";
      return win::ERROR_INVALID_PARAMETER;
    }
    std::u16string sub = cmd.sub_key;
    if (sub.back() == u'\\') sub.pop_back();
    rc = DeleteTree(root, sub);
  }
  if (rc != win::ERROR_SUCCESS) return rc;
  out << "The operation completed successfully.\n";
  return win::ERROR_SUCCESS;
}

}  // namespace

// Exit code 0 only on success or an explicit help request; no arguments print the usage to stderr
// and return 1.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || (args.size() == 1 && (args[0] == "/?" || args[0] == "-?" || args[0] == "--help"))) {
    // Asked for help (or nothing at all): the usage, and success when it was asked for.
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 1 : 0;
  }
  std::string error;
  auto cmd = Parse(args, error);
  if (!cmd) {
    err << "ERROR: " << error << "\n" << kUsage;
    return 1;
  }
  // Parse accepts only these three ops, so every other case here is delete.
  win::LSTATUS rc = cmd->op == "add"     ? Add(*cmd, out, error)
                    : cmd->op == "query" ? Query(*cmd, out)
                                         : Delete(*cmd, out, error);
  if (rc == win::ERROR_SUCCESS) return 0;
  err << "ERROR: " << (error.empty() ? MessageFor(rc) : error) << "\n";
  return 1;
}

}  // namespace korvane::reg_tool
