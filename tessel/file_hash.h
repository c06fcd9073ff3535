// File: tessel/file_hash.h
//
// Digests of a whole file as lower-case hexadecimal text: by UTF-8 path, or over an open
// stream (read from its start; left open, positioned where reading stopped). Each reads
// 1024 bytes at a time and, when given the Options, stops with CANCELED once the stop event
// is set. The output changes only on SUCCESSED; CALCULATE_HASH_FAILED when the file cannot
// be opened or the stream is null. Any thread; every call has its own state.
#pragma once

#include <cstdio>
#include <string>

#include "tessel/options.h"
#include "tessel/result.h"

namespace tessel {

Result FileMd5(const std::string& path, const Options* options, std::string& out);
Result FileMd5(std::FILE* file, const Options* options, std::string& out);
Result FileCrc32(const std::string& path, const Options* options, std::string& out);
Result FileCrc32(std::FILE* file, const Options* options, std::string& out);
Result FileSha1(const std::string& path, const Options* options, std::string& out);
Result FileSha1(std::FILE* file, const Options* options, std::string& out);
Result FileSha256(const std::string& path, const Options* options, std::string& out);
Result FileSha256(std::FILE* file, const Options* options, std::string& out);

}  // namespace tessel
