// File: platform/mitigation.h
//
// Stands in for SetProcessMitigationPolicy, for the one policy the product sets:
// ProcessRedirectionTrustPolicy with EnforceRedirectionTrust.
//
// On Windows this makes the process refuse to follow a filesystem junction (a mount point)
// that a user who is not an administrator made: a path that meets one fails with
// ERROR_UNTRUSTED_MOUNT_POINT (448). That is all Windows documents of the policy: it says
// nothing of symbolic links (making one takes a privilege that only administrators hold by
// default) nor of hard links (no redirection of a path; the installer checks the files it
// writes on the opened handle). An elevated process that works in folders other users can
// reach sets the policy first thing, so that a junction planted on the way of its paths is
// not followed; FILE_FLAG_OPEN_REPARSE_POINT still governs a link at the last name as it
// always does.
//
// The stand-in: once set, every path-taking call of platform/file.h resolves its path from
// the drive's folder without passing a link (platform/internal/no_link_walk.h) and acts on
// the last name with the host's *at calls:
//   - a link on the way fails the call with ERROR_UNTRUSTED_MOUNT_POINT (448);
//   - a link at the last name fails with 448 where the call would follow it (opens without
//     FILE_FLAG_OPEN_REPARSE_POINT, GetFileAttributesW, _wfopen, _waccess, SetCurrentDirectoryW,
//     winfs::exists / is_directory / is_regular_file / file_size / ifstream); calls that act
//     on the name itself (DeleteFileW, MoveFileExW, CreateDirectoryW, winfs::is_symlink,
//     winfs::remove) and FILE_FLAG_OPEN_REPARSE_POINT keep what they do with a link there.
// The runtime calls then set errno EINVAL, as the C runtime maps code 448.
// The stand-in refuses every link, symbolic links included and not only those of other users:
// on the host an elevated and an unelevated program of one user cannot be told apart, so no
// link could be trusted. The drive's folder itself is opened as the machine maps it
// (machine.json "drives").
//
// Results: TRUE; FALSE with ERROR_INVALID_PARAMETER (87) for another policy, a null buffer, a
// length other than the structure's or reserved flags set; FALSE with ERROR_ACCESS_DENIED (5)
// for clearing EnforceRedirectionTrust once set: the stand-in keeps the policy for the
// process's life. AuditRedirectionTrust is accepted and records nothing. A machine whose
// description says "mitigation": {"redirection_trust_fails": true} stands for a Windows that
// does not know the policy: every call fails with ERROR_INVALID_PARAMETER (87), and the path
// calls follow links on the way as the host does. What does not follow them there is what
// walks by itself, policy or not: platform::WalkToFolder and the files opened from the folder
// it reaches (platform/file.h), the event store's files (platform/sqlite_files.h),
// winfs::remove_all, the data folder's checks (platform/folder_trust.h), and the archive
// kit's extraction into its output folder (platform/bit7z).
//
// Thread-safety: any thread; the policy is the process's, and calls already running finish as
// they started.
#pragma once

#include <cstddef>

#include "platform/file.h"
#include "platform/win_error.h"

namespace win {

using SIZE_T = std::size_t;

enum PROCESS_MITIGATION_POLICY : int {
  ProcessRedirectionTrustPolicy = 16,
};

struct PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY {
  union {
    DWORD Flags;
    struct {
      DWORD EnforceRedirectionTrust : 1;
      DWORD AuditRedirectionTrust : 1;
      DWORD ReservedFlags : 30;
    };
  };
};

BOOL SetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY policy, void* buffer, SIZE_T length);

}  // namespace win

namespace platform::internal {
// Whether the process has set EnforceRedirectionTrust (the file layer's question).
bool RedirectionTrustEnforced();
}  // namespace platform::internal
