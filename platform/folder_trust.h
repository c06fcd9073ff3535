// File: platform/folder_trust.h
//
// Folders that only administrators may change, for an elevated program that works in
// folders other users can reach: the installer's data folder sits at a drive's root, where
// any signed-in user may make a folder of that name first and fill it, and earlier versions
// of the installer left it open to every user.
//
//   platform::FolderTrust trust = platform::CreateAdminOnlyFolder(u"C:\\KorvaneData");
//   if (trust == platform::FolderTrust::kOthersMayWrite)
//     trust = platform::CloseAdminOnlyFolder(u"C:\\KorvaneData", u"Component");
//   if (trust != platform::FolderTrust::kTrusted) ...
//   platform::RemoveSetAside(u"C:\\KorvaneData", u"Component");  // what earlier runs left
//
// Windows: a missing folder is made with CreateDirectoryW and a SECURITY_ATTRIBUTES holding
// a protected DACL (no inherited entries) built from the SDDL
// "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)": Administrators and SYSTEM
// full control, Users read and execute, inherited by everything below. An existing folder is
// opened with READ_CONTROL (what GetSecurityInfo needs; WRITE_DAC as well when it is to be
// closed) and FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, a reparse point
// refused, and read with GetSecurityInfo: its owner must be Administrators or SYSTEM, and no
// entry of its DACL may grant anyone else a right to write, append, delete, delete children,
// change the DACL or take ownership (a null DACL grants everyone everything). Every allow
// entry counts, inherit-only ones included (they are what the folder's new children get),
// and generic rights count by what they map to for files: GENERIC_WRITE and GENERIC_ALL
// grant writing.
//
// Closing again: a handle that another user opened while the folder was open keeps the access
// it was granted then, whatever the DACL says later (WRITE_DAC, WRITE_OWNER and DELETE act on
// the folder through it: its holder could open the folder again, or move it away and put one
// of their own at its name). So the Windows build does not close an earlier folder in place,
// it replaces it. On the handle it judged (opened with DELETE too), it renames the earlier
// folder to a fresh name beside it (SetFileInformationByHandle, FileRenameInfo), so that every
// handle from before names the folder moved away, and sets the protected DACL above on it
// (SetSecurityInfo, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION); then it
// makes a new folder at the name as a missing one is made (one that someone made there
// meanwhile is judged as any existing folder). Each entry that one listing of the old folder
// showed (NtQueryDirectoryFile), except the own folder, is moved into the new one (opened
// relative to the old folder's handle with DELETE and FILE_OPEN_REPARSE_POINT, then
// FileRenameInfo with the new folder's handle as RootDirectory): what else lay there keeps its
// name and contents, and a handle to it reaches nothing more than it did. Last, the old
// folder, now holding the own folder and whatever could not be moved, is moved into the new
// one as "<own folder>.aside-<16 hex digits>", the own folder is made afresh, and what was set
// aside is removed as below. A rename refused because someone holds the folder or a file
// below it (a sharing violation) fails the close before the DACL changes: the folder stays
// open to others, to be tried again, and is never taken for closed. A folder that was
// admin-only all along (only its own folder open to others) is kept, and only the own folder
// set aside: nobody else could have opened it with such rights.
//
// Stand-in: the host checks every change inside a folder (create, rename, remove, a mode
// change) against the folder's owner and mode at that moment, never against how a descriptor
// was opened, so a descriptor kept from before gains nothing once the mode is closed: the
// folder is closed in place, and the own folder moved into a fresh folder of the installer's
// own beside it, "<own folder>.aside-<16 hex digits>".
//
// What was set aside is removed within a bound (at most 10000 entries and 10 seconds for one
// call): another user who keeps the set-aside folder open can add to it as fast as it is
// emptied, from as many processes as they like, or have filled it beforehand. What is left
// then stays set aside, unused, and a later run tries again (RemoveSetAside), taking only
// set-aside folders that the administrators own and only they may change. The removal never
// follows a link or reparse point (FILE_OPEN_REPARSE_POINT on every open; a volume mounted
// inside is such a point), nor, in the stand-in, enters another file system mounted inside.
//
// A volume that keeps no access lists (FAT, exFAT: GetVolumeInformationByHandleW without
// FILE_PERSISTENT_ACLS) lets every user write every folder, and nothing can change that: a
// folder there, new or old, is kOthersMayWrite, and closing it again answers kOthersMayWrite
// too, having set aside nothing. The installer then refuses such a data folder, as it must:
// what it extracts there could be replaced before it runs.
//
// Stand-in: the folder must be owned by the installer's host user (the effective uid,
// standing for Administrators) and have no write bit for group or others; a new one is made
// with mkdirat and then given mode 0755, so that the umask neither widens nor narrows it,
// even one that takes the owner's own read or search bit. Every check and change is made on
// a descriptor opened by the walk that follows no link (platform/internal/no_link_walk.h),
// so it is the folder the path names that is judged and changed. A host file system that
// keeps no mode bits is judged by the bits it shows (vfat, exfat: those of its mount options): one
// that takes a chmod without making it stays kOthersMayWrite, one that refuses it fails the
// call.
//
// Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

enum class FolderTrust {
  kTrusted,         // only administrators may change it
  kMissing,         // nothing stands at the path (CloseAdminOnlyFolder only)
  kOtherOwner,      // another user owns it
  kOthersMayWrite,  // users other than administrators may write to it or change its rights
  kLinkOnTheWay,    // a link stands at the folder or on the way to it
  kNotAFolder,      // something else than a folder stands at the path
  kFailed,          // it could not be made, looked at or closed; the last error says why (3
                    // for a missing folder on the way, 112 for a full disk, codes of path
                    // mapping, 123 for an own folder that is no plain name)
};

// Makes the folder when nothing stands at the path (the folders on its way must exist), then
// judges it. A folder that already existed is judged, never changed. Changes only the folder
// named.
FolderTrust CreateAdminOnlyFolder(std::u16string_view path);

// Closes again a folder that the administrators own but others may write (as earlier
// versions of the installer left the data folder): its rights become those of a new folder.
// Whatever lies in it stays as it is (on Windows moved, under the same names, into the folder
// that replaces it, as said above), except `own_folder` (one plain name), the caller's own
// folder inside, which others could change while the folder was open: whatever stands at that
// name (a folder, another user's or open to others, a link, a file) is moved into a fresh
// folder set aside inside the now closed folder, so that nothing in it is run, read or
// followed again, then removed within the bound above without following a link, and a new
// folder is made in its place as CreateAdminOnlyFolder makes one. What is not removed
// (another user's folder that the caller may not empty, one they keep filling) stays set
// aside, unused.
// A folder that is already admin-only keeps its rights and only has `own_folder` set aside.
// A folder another user owns, a link, something that is not a folder, or a folder whose
// rights cannot be changed (a volume that keeps no access lists) is judged as
// CreateAdminOnlyFolder judges it, and nothing is changed.
FolderTrust CloseAdminOnlyFolder(std::u16string_view path, std::u16string_view own_folder);

// Removes, within the bound above, what earlier closes set aside in the folder at `path`
// (the caller's own "<own_folder>.aside-..." folders) and could not remove then. Only the
// installer's own are touched: a folder of such a name that the administrators do not own,
// or that others may write, was made by someone else while the folder was open, and stays as
// it is; so does everything when the folder itself is not admin-only. Returns how many of the
// installer's own set-aside folders are still there afterwards.
std::size_t RemoveSetAside(std::u16string_view path, std::u16string_view own_folder);

// Why a folder is not trusted, for a log line ("another user owns it", ...).
std::string_view FolderTrustReason(FolderTrust trust);

}  // namespace platform
