// Key texts for command lines, over the registry's own rules.
#include "platform/registry_key_text.h"

#include "platform/internal/registry_rules.h"

namespace platform {

StatusOr<ParsedKey> ParseKeyText(std::u16string_view text) {
  auto rooted = internal::ParseRootedKey(text);
  // The parse error code passes through unchanged.
  if (!rooted.ok()) return StatusOr<ParsedKey>::Error(rooted.code());
  // The hive becomes its predefined root handle.
  return ParsedKey{internal::RootKeyOf(rooted->hive), std::move(rooted->sub_key)};
}

std::u16string_view RootKeyName(win::HKEY root) {
  auto hive = internal::HiveOf(root);
  // A handle that is not a predefined root gives an empty name.
  return hive ? internal::HiveName(*hive) : std::u16string_view();
}

StatusOr<std::vector<std::u16string>> SubKeyParts(std::u16string_view path) {
  // Same splitting rules as the registry calls, so a command line names keys as they do.
  return internal::SplitKeyPath(path);
}

}  // namespace platform
