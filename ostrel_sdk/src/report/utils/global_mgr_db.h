// File: ostrel_sdk/src/report/utils/global_mgr_db.h
//
// GlobalMgr.db: the per-user profile that keeps the device identifier stable across runs,
// at the application-data folder + "\Mirovex\ostrel\GlobalMgr.db" (narrow ANSI path). An
// INI text, always written whole:
//
//   [Profile]
//   config1=<identifier, 32 hex digits>
//   config2=<f: MD5 text of the MAC text>
//   config3=<g: MD5 text of the disk text, empty when no disk answered>
//   config4=<h: MD5 text of the processor brand, empty when there is none>
//   config5=1
//
// with CR LF line ends. Thread-safety: used by the one thread that computes the identifier.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace VKMacID {

// Results of OpenGlobalMgrDb (Windows error numbers).
inline constexpr win::DWORD kDbCreatedNow = 0;
inline constexpr win::DWORD kDbExisted = 80;        // ERROR_FILE_EXISTS
inline constexpr win::DWORD kDbNoFolder = 3;        // ERROR_PATH_NOT_FOUND
inline constexpr win::DWORD kDbCreateFailed = 1631; // ERROR_CREATE_FAILED

// Creates the folders and opens (80) or creates (0) the file, shared for reading and
// writing; path receives its path. An invalid handle with codes 3 and 1631. The folders are
// reached by the walk that passes no link (platform::WalkToFolder) and the file is opened
// from the folder's handle as the library's own file (platform::CreateOwnFileIn): a link on
// the way is code 3, and nothing is made or opened where it leads.
win::HANDLE OpenGlobalMgrDb(std::string& path, win::DWORD& code);

// The reuse decision, on the bytes read from the handle OpenGlobalMgrDb gave (never from the
// file's name again). On a match of the stored digests with f, g and h (ASCII case ignored)
// it writes the stored identifier into the shared block; true when that identifier is to be
// kept. include_processor is set when a new identifier should include the processor brand.
bool ReadGlobalMgrDb(win::HANDLE file, const std::string& f, const std::string& g, const std::string& h,
                     bool mac_found, bool disk_found, bool processor_found, bool& include_processor);

// Rewrites the file, through the handle, from the identifier in the shared block (the
// write's result is not looked at): cut, written at 0, and cut again at the text's end when
// something longer is still there.
void WriteGlobalMgrDb(win::HANDLE file, const std::string& f, const std::string& g, const std::string& h);

// The whole file text for an identifier and its digests.
std::string GlobalMgrDbText(const std::uint8_t id[16], const std::string& f, const std::string& g,
                            const std::string& h);

// One stored identifier byte from two characters, read as "%x" reads them (leading blanks,
// a sign, hexadecimal digits; the low 8 bits of the number). False when the pair holds no
// hexadecimal digit.
bool ReadHexPair(char first, char second, std::uint8_t& byte);

}  // namespace VKMacID
