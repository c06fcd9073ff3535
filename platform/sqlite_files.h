// File: platform/sqlite_files.h
//
// The machine's rule for the files SQLite opens itself: a store that lies in a folder other
// users (or the user's own unelevated programs) may write, opened by an elevated process.
//
// On Windows the form is a small VFS over "win32". Its xOpen, xDelete and xAccess first walk
// to the store's folder with platform::WalkToFolder (platform/file.h: each folder opened
// relative to the one before, a reparse point no administrator made refused), whether or not
// the redirection trust policy holds (platform/mitigation.h; where it holds the kernel also
// refuses such a link on the way of every open, SQLite's own included). At the name xOpen
// refuses a reparse point (FILE_FLAG_OPEN_REPARSE_POINT, then GetFileInformationByHandle: a
// directory, a reparse point or nNumberOfLinks > 1 closes the handle and fails the open).
// Without the policy the win32 layer then opens the name by its path (and the shared-memory
// file on its own): a junction swapped onto the way between the walk and that open is what
// stays open there, short of a VFS with file methods of its own over handles opened
// relative to the folder's.
//
// The stand-in: SQLite opens host paths with open(2), so the rule is put in its unix file
// layer. A connection opened with the VFS named by SqliteMachineVfs() has every file of its
// store (the store, "-journal", "-wal", and "-shm", which SQLite opens in its shared-memory
// code and not through the VFS) opened under the rule:
//   - the path is resolved from the drive's folder without passing a link
//     (platform/internal/no_link_walk.h), whether or not the process refuses links
//     (platform/mitigation.h), and at every open, so no link on the way is ever passed, one
//     put there while the store is open included; a store outside the machine's drives is not
//     opened;
//   - a link at the name is never followed, with or without the policy;
//   - the name must hold a regular file with one link: a hard-linked file, a FIFO or a
//     device is refused, looked at before the open and checked again on the opened file;
//     the open never blocks;
//   - the names are used as given: no link in them is resolved first (SQLite's own unix
//     layer resolves them, and would open the file a link names under that file's own name).
// A refused open is SQLite's "unable to open database file". What SQLite does by name besides
// opening (removing a journal or the shared-memory file, asking whether one exists, checking
// that the store has not moved, opening the store's folder to fsync it after a new journal or
// WAL) takes the same way, so a link put on the way while the store is open is not passed
// either, and the folder opened for the fsync is a folder (O_DIRECTORY): a FIFO or a link
// left at its name is not opened, never waited on; the folder is then not synced, which
// SQLite takes as harmless (its win32 layer syncs no folder at all). Temporary files (no
// name) and any other file are refused: a connection opened this way keeps its temporary
// data in memory (PRAGMA temp_store=MEMORY), and attaches nothing (sqlite3_limit with
// SQLITE_LIMIT_ATTACHED 0: neither another database, which this layer would refuse, nor one
// in memory or the store's own file under a second name, which it would not). The event
// store's connection sets both (ostrel_sdk/src/report/untrusted_store.h).
//
// Why the system-call replacement and not a wrapping VFS alone: the shared-memory file is
// opened by the unix layer through its "open" system call, never through xOpen. The
// replacement (sqlite3_vfs::xSetSystemCall) holds for every unix VFS of the process, the
// registry's store in the machine folder included, so it changes only the opens of paths that
// a connection of this VFS has opened as its store (and their "-journal", "-wal", "-shm");
// every other open goes to the host's open(2) unchanged. The same holds for the unix layer's
// "openDirectory" (the folder opened for the fsync). It is put in place once, while the
// process starts and before any thread runs, because SQLite's table of system calls is not
// guarded against a connection reading it meanwhile.
//
// Thread-safety: any thread.
#pragma once

namespace platform {

// The name to pass as the VFS of sqlite3_open_v2 (or SQLite::Database) for a store that must
// be opened under the machine's rule. The path given with it must be an absolute host path
// (platform::ToHostPath).
const char* SqliteMachineVfs();

}  // namespace platform
