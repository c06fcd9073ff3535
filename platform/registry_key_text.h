// File: platform/registry_key_text.h
//
// Registry keys written as text, the way the reg command line takes and prints them:
// "HKLM\SOFTWARE\Mirovex\Korvane", "hkey_classes_root\korvane". Pure rules: nothing is read
// from or written to the machine's registry store (platform/registry.h does that).
//
// Roots: HKLM / HKEY_LOCAL_MACHINE, HKCR / HKEY_CLASSES_ROOT, HKCU / HKEY_CURRENT_USER,
// compared without regard to case.
//
// Thread-safety: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/status.h"

namespace platform {

struct ParsedKey {
  win::HKEY root = win::HKEY_LOCAL_MACHINE;
  std::u16string sub_key;  // as written after the root, without the separator
};

// "ROOT" or "ROOT\subkey". ERROR_INVALID_PARAMETER for an unknown root; the subkey is
// taken as written (SubKeyParts checks it).
StatusOr<ParsedKey> ParseKeyText(std::u16string_view text);

// The long name of a root key ("HKEY_LOCAL_MACHINE"); empty for a handle that is no root.
std::u16string_view RootKeyName(win::HKEY root);

// The parts of a subkey path, by the rules the registry calls apply: null or empty gives
// none; one trailing "\" is dropped; ERROR_BAD_PATHNAME for a leading "\" or an empty part,
// ERROR_INVALID_PARAMETER for a part over 255 characters.
StatusOr<std::vector<std::u16string>> SubKeyParts(std::u16string_view path);

}  // namespace platform
