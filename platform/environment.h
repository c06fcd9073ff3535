// File: platform/environment.h
//
// What the installer takes from the environment it is started with, and how its libraries
// start without reading what the user names there.
//
// The installer runs elevated with its user's environment (on Windows an elevated process of
// the same user gets that user's environment block and profile). Libraries read variables on
// their own: OpenSSL loads the configuration OPENSSL_CONF names, and the provider modules it
// lists, from OPENSSL_MODULES too; libcurl appends the TLS session keys to SSLKEYLOGFILE; SDL
// loads the library SDL_DYNAMIC_API names, and its bus library runs `dbus-launch` found on
// PATH; the dynamic loader maps LD_PRELOAD, LD_AUDIT and LD_LIBRARY_PATH's libraries before
// main and keeps LD_LIBRARY_PATH for every later dlopen. So the installer keeps a short list
// (platform/internal/environment_rules.h says what and why), with PATH set to the system's
// own folders, and the programs it starts get the same (run as root, the setup programs with
// root's own home, what it starts for its user as it was given: platform/elevation.h).
//
// The stand-in: platform/environment_linux.cc, linked into korvane_install alone (the
// object library korvane_environment_cut), runs from the executable's .preinit_array: the
// loader calls it before any library's constructor, a preloaded one's included, and so before
// any library could read a variable (only what the loader itself runs while it loads, an
// auditor or a preloaded library's ifunc resolver, comes earlier). When the environment holds
// anything the list does not keep, or another PATH, the process starts its own image again
// (/proc/self/exe, the same arguments) with the cut environment: a new image whose loader saw
// none of the user's variables, where no preloaded library is mapped and no library path is
// kept for later loads, which cutting the variables in place could not undo. The new image
// finds its environment already cut and goes on; a host without /proc gets the cut in place
// (the environment array itself rewritten before the C library takes it).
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
//   - InitTlsLibrary, as here: OpenSSL reads OPENSSL_CONF and OPENSSL_MODULES there as well,
//     and its compiled-in configuration folder is often one that any user may create.
#pragma once

namespace platform {

// Starts OpenSSL without a configuration file (OPENSSL_init_ssl with
// OPENSSL_INIT_NO_LOAD_CONFIG): no configuration is read, the one OPENSSL_CONF names or the
// one in OpenSSL's compiled-in folder, so none loads a provider module or an engine into the
// process. OpenSSL decides once per process, at its first start, and anything that uses it
// starts it (libcurl's curl_global_init, a digest, the reporting library's encryption): call
// this before anything else uses OpenSSL. The installer calls it first thing in main; the
// downloader and the HTTP layer call it again before curl_global_init, for the programs that
// use them without the installer. Any thread; calls after the first do nothing.
void InitTlsLibrary();

}  // namespace platform
