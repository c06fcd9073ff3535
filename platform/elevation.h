// File: platform/elevation.h
//
// What the stand-in's elevation takes of the user who started it: nothing of theirs becomes
// the administrator's.
//
// Windows has no counterpart: its elevated installer runs with the administrator's token on
// the user's desktop, and no variable there names a home the libraries read, a display's
// credential or a compositor's socket. SettleElevatedEnvironment does nothing there.
//
// The stand-in is elevated by running as root, with the environment its user gave (cut to the
// list of platform/environment_cut.h before main). Some of the kept variables name places the
// libraries read on their own, and as root they would read them with root's rights on the
// user's word: the X library's compose file (~/.XCompose and what it includes), cursors and
// settings under HOME, the display's credential file, the compositor's socket. So, running as
// root, the installer, its libraries and every program it starts elevated (the setup
// programs) get:
//   - HOME: root's own home from the password database, as sudo sets it (none when root has
//     no entry); XDG_DATA_HOME and XDG_RUNTIME_DIR go (what they name is the user's);
//   - KORVANE_MACHINE: the machine folder in use when it was unset (the default one, from the
//     HOME and XDG_DATA_HOME given), so that the setup programs work on the same machine;
//   - the X display's credential (XAUTHORITY, else .Xauthority in the HOME given): read by a
//     child that is the user who started the installer (platform/internal/host_user.h), at
//     most 64 KiB of a regular file, and kept as a private copy that only this process and its
//     elevated children can open (XAUTHORITY=/proc/self/fd/N, a sealed memory file);
//   - the compositor's socket (WAYLAND_DISPLAY: an absolute path, or a name in the
//     XDG_RUNTIME_DIR given): connected by such a child and handed over connected
//     (WAYLAND_SOCKET, which the Wayland library takes in place of a name; this process's
//     alone, so its programs do not get it).
// A credential the user may not read, or a socket the user may not connect to, is not used
// (the variable goes); a child that has not answered within 5 s is killed and counts as a
// refusal. Nothing the user names is opened with root's rights, so no check of a path can be
// raced. The environment as given stays in this process's memory for what is started for the
// user (platform/shell.h). Not running as root, nothing changes.
#pragma once

namespace platform {

// Call once, on the main thread, after the machine is loaded (the user is the profile
// folder's owner) and before anything reads HOME or opens the display (the window kit, the
// HTTP layer, the analytics).
void SettleElevatedEnvironment();

}  // namespace platform
