// File: installer/handle_stream.h
//
// A binary input stream over an open file handle (read with ReadFile, positioned with
// SetFilePointerEx), for the archive kit, which reads an archive from a std::istream. The
// handle stays the caller's and must outlive the stream; reading moves its file pointer.
//
//   HandleInStream in(copy.get());
//   extractor.extract(in, folder);
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <istream>
#include <streambuf>

#include "platform/file.h"

class HandleStreamBuf : public std::streambuf {
 public:
  explicit HandleStreamBuf(win::HANDLE file) : file_(file) {}

 protected:
  int_type underflow() override {
    win::DWORD got = 0;
    if (!win::ReadFile(file_, buffer_.data(), static_cast<win::DWORD>(buffer_.size()), &got) || got == 0) {
      return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(buffer_[0]);
  }

  // Large reads go straight into the reader's memory, past the buffer.
  std::streamsize xsgetn(char* out, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      if (gptr() == egptr()) {
        if (n - done >= static_cast<std::streamsize>(buffer_.size())) {
          win::DWORD got = 0;
          const auto want = static_cast<win::DWORD>(std::min<std::streamsize>(n - done, 1 << 30));
          if (!win::ReadFile(file_, out + done, want, &got) || got == 0) break;
          done += got;
          continue;
        }
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      }
      const std::streamsize take = std::min<std::streamsize>(n - done, egptr() - gptr());
      std::copy(gptr(), gptr() + take, out + done);
      gbump(static_cast<int>(take));
      done += take;
    }
    return done;
  }

  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode /*which*/) override {
    // The handle stands after what is buffered: a move from here counts from the reader's place.
    if (dir == std::ios_base::cur) offset -= egptr() - gptr();
    const win::DWORD method = dir == std::ios_base::beg   ? win::FILE_BEGIN
                              : dir == std::ios_base::cur ? win::FILE_CURRENT
                                                          : win::FILE_END;
    std::int64_t at = 0;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    if (!win::SetFilePointerEx(file_, offset, &at, method)) return pos_type(off_type(-1));
    return pos_type(at);
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  win::HANDLE file_;
  std::array<char, 64 * 1024> buffer_;
};

class HandleInStream : public std::istream {
 public:
  explicit HandleInStream(win::HANDLE file) : std::istream(nullptr), buf_(file) { rdbuf(&buf_); }

 private:
  HandleStreamBuf buf_;
};
