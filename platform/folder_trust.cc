/*
 * Turns each folder trust verdict into a short phrase for a log line, saying why the folder is or
 * is not trusted.
 */
#include "platform/folder_trust.h"

namespace platform {

std::string_view FolderTrustReason(FolderTrust trust) {
  switch (trust) {
    case FolderTrust::kTrusted: return "only administrators may change it";
    case FolderTrust::kMissing: return "it does not exist";
    case FolderTrust::kOtherOwner: return "another user owns it";
    case FolderTrust::kOthersMayWrite: return "others may write to it";
    case FolderTrust::kLinkOnTheWay: return "a link stands on the way";
    case FolderTrust::kNotAFolder: return "it is not a folder";
    // kFailed breaks out to share the closing phrase, as does any value outside the listed cases.
    case FolderTrust::kFailed: break;
  }
  return "it cannot be made or looked at";
}

}  // namespace platform
