// File: platform/environment_cut.h
//
// What the installer takes from the environment it is started with: the cut made before any
// library reads a variable, and the start that refuses when the cut cannot be made whole.
//
// The installer runs elevated with its user's environment (on Windows an elevated process of
// the same user gets that user's environment block and profile). Libraries read variables on
// their own: OpenSSL loads the configuration OPENSSL_CONF names, and the provider modules it
// lists, from OPENSSL_MODULES too; libcurl appends the TLS session keys to SSLKEYLOGFILE; SDL
// loads the library SDL_DYNAMIC_API names, and its bus library runs `dbus-launch` found on
// PATH; the dynamic loader maps LD_PRELOAD, LD_AUDIT and LD_LIBRARY_PATH's libraries before
// main and keeps LD_LIBRARY_PATH for every later dlopen. So the installer keeps a short list
// (platform/environment_rules.cc says what and why), with PATH set to the system's own
// folders, and the programs it starts get the same (run as root, the setup programs with
// root's own home, what it starts for its user as it was given: platform/elevation.h).
//
// The stand-in: platform/environment_cut_linux.cc, linked into korvane_install alone (the
// object library korvane_environment_cut), runs from the executable's .preinit_array: the
// loader calls it before any library's constructor, a preloaded one's included, and so before
// any library could read a variable. When the environment holds anything the list does not
// keep, or another PATH, the process starts its own image again (/proc/self/exe, the same
// arguments) with the cut environment: a new image whose loader saw none of the user's
// variables, where no preloaded library is mapped and no library path is kept for later
// loads, which cutting the variables in place could not undo. The new image finds its
// environment already cut and goes on.
//
// A preloaded library is mapped and its functions bound before that step runs (only its
// constructor waits), so the step up to the new start calls no function at all: the system
// calls by their own instruction, the cut by rules that call nothing
// (platform/internal/environment_rules.h). What the loader runs while it loads, before any
// code of the program, stays out of reach: an auditor that LD_AUDIT names, a preloaded
// library's ifunc resolver. Only the program that starts the installer elevated can drop
// those variables, as sudo and pkexec do.
//
// A host without /proc cannot start the image again. When the environment sets no variable
// of the loader, the cut is made in place (the environment array itself rewritten before the
// C library takes it); when it sets one (LD_...), the loader has acted on it and no cut can
// undo that: the installer ends at once, before any library's constructor, with
// kExitLoaderVariablesWithoutProc and one line on stderr.
//
// The Windows form, first thing in wWinMain, before any other call:
//   - SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32): every later LoadLibrary of a
//     bare name (the system modules the product asks for) searches System32 alone, never the
//     installer's own folder (often the user's Downloads), the current folder or PATH; the
//     7-Zip library is loaded by its full path. The executable is linked with
//     /DEPENDENTLOADFLAG:0x800 (LOAD_LIBRARY_SEARCH_SYSTEM32 for the imports the loader
//     resolves before wWinMain runs) and imports nothing from outside System32.
//   - the environment: each name of GetEnvironmentStringsW outside the list is removed with
//     _wputenv_s(name, L"") (from the C runtime's copy, which getenv reads, and from the
//     process's block, which CreateProcessW and ShellExecuteExW hand to the programs it
//     starts), and PATH set to "%SystemRoot%\System32;%SystemRoot%;%SystemRoot%\System32\Wbem".
//     The list there holds what Windows and its APIs read from the block (SystemRoot, windir,
//     SystemDrive, ComSpec, PATHEXT, ProgramData, ProgramFiles, ProgramFiles(x86),
//     ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86), CommonProgramW6432,
//     ALLUSERSPROFILE, PUBLIC, USERPROFILE, HOMEDRIVE, HOMEPATH, APPDATA, LOCALAPPDATA, TEMP
//     and TMP (GetTempPathW), USERNAME, USERDOMAIN, COMPUTERNAME, OS, NUMBER_OF_PROCESSORS,
//     PROCESSOR_ARCHITECTURE, PROCESSOR_IDENTIFIER, PROCESSOR_LEVEL, PROCESSOR_REVISION)
//     and the list's proxy names; the machine, display, locale and sanitizer names have no
//     counterpart there. Windows' loader has no variable that names a library to map into
//     every process, so no second start is needed: what it finds by the search order is what
//     the two settings above close.
//   - InitTlsLibrary (platform/tls_library.h), as here: OpenSSL reads OPENSSL_CONF and
//     OPENSSL_MODULES there as well, and its compiled-in configuration folder is often one
//     that any user may create.
#pragma once

namespace platform {

// The installer's exit status when it refuses to start because the environment sets a
// variable of the dynamic loader and the host has no /proc to start again from; and the line
// it writes to stderr then.
inline constexpr int kExitLoaderVariablesWithoutProc = 5;
inline constexpr char kLoaderVariablesWithoutProcMessage[] =
    "korvane_install: the environment sets variables of the dynamic loader (LD_...) and without "
    "/proc the installer cannot start again without them; start it without them\n";

}  // namespace platform
