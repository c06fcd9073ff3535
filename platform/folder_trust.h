// File: platform/folder_trust.h
//
// Folders that only administrators may change, for an elevated program that works in
// folders other users can reach: the installer's data folder sits at a drive's root, where
// any signed-in user may make a folder of that name first and fill it.
//
//   if (platform::CreateAdminOnlyFolder(u"C:\\KorvaneData") != platform::FolderTrust::kTrusted) ...
//
// Windows: a missing folder is made with CreateDirectoryW and a SECURITY_ATTRIBUTES holding
// a protected DACL (no inherited entries) built from the SDDL
// "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)": Administrators and SYSTEM
// full control, Users read and execute, inherited by everything below. An existing folder is
// opened (FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, a reparse point refused)
// and read with GetSecurityInfo: its owner must be Administrators or SYSTEM, and no entry of
// its DACL may grant anyone else a right to write, append, delete, delete children, change
// the DACL or take ownership (a null DACL grants everyone everything).
//
// Stand-in: the folder is made with mkdirat and then given mode 0755 with fchmod, so that
// the umask neither widens nor narrows it; it must be owned by the installer's host user
// (the effective uid, standing for Administrators) and have no write bit for group or others.
// Every check is made with fstat on a descriptor opened by the walk that follows no link
// (platform/internal/no_link_walk.h), so it is the folder the path names that is judged.
//
// Reads and writes only the folder named and the folders on its way (never creates those).
// Thread-safety: any thread.
#pragma once

#include <string_view>

namespace platform {

enum class FolderTrust {
  kTrusted,         // only administrators may change it
  kMissing,         // nothing stands at the path (CheckAdminOnlyFolder only)
  kOtherOwner,      // another user owns it
  kOthersMayWrite,  // users other than administrators may write to it or change its rights
  kLinkOnTheWay,    // a link stands at the folder or on the way to it
  kNotAFolder,      // something else than a folder stands at the path
  kFailed,          // it could not be made or looked at; the last error says why (3 for a
                    // missing folder on the way, 112 for a full disk, codes of path mapping)
};

// Makes the folder when nothing stands at the path (the folders on its way must exist), then
// judges it as CheckAdminOnlyFolder does. A folder that already existed is judged, never
// changed.
FolderTrust CreateAdminOnlyFolder(std::u16string_view path);
// Judges the folder at the path; changes nothing.
FolderTrust CheckAdminOnlyFolder(std::u16string_view path);

// Why a folder is not trusted, for a log line ("another user owns it", ...).
std::string_view FolderTrustReason(FolderTrust trust);

}  // namespace platform
