// File: tessel/file_util.h
//
// Paths, files and text for the whole downloader. Paths are UTF-8 Windows texts; these
// functions turn them into UTF-16 for the Windows file functions. None logs or throws; each
// reports failure through its result and leaves no handle open.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tessel {

// Code page 65001 both ways, read up to the first NUL; empty when the conversion fails.
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

// A to Z become a to z; every other byte stays.
std::string ToLowerAscii(const std::string& text);

// A stream as the runtime's wide stream open gives it ("rb", "rb+", "wb", "wb+", "ab"), but
// never through a link at the file's name: "w" and "a" modes replace such a link with a new
// file, "r" modes fail on it. None for an empty path or mode, or when opening fails.
std::FILE* OpenFileUtf8(const std::string& path, const std::string& mode);
// -1 when the file cannot be opened.
std::int64_t QueryFileSize(const std::string& path);
// The text before the last backslash; empty without one.
std::string GetParentDirectory(const std::string& path);
// True when the directory exists on return (long-path and network prefixes understood).
bool CreateDirectories(const std::string& path);
// Creates the file, or keeps an existing one's bytes, at exactly `size` bytes. A link at the
// name is replaced by a new file, never followed.
bool CreateFixedSizeFile(const std::string& path, std::int64_t size);
// The absolute path with backslashes; false when the file name is empty or holds one of
// " * / : < > ? \ | or the path cannot be resolved.
bool GetAbsolutePath(const std::string& path, std::string& absolute);

}  // namespace tessel
