/*
 * Runs one HTTP request through WinHTTP. Send checks the verb, opens the session (kept across Send
 * calls), opens one connection and one request, then calls TryOnce up to kAttempts times. It stops
 * once a reply is accepted or its body could not be kept. Each attempt runs Exchange (headers,
 * send with a proxy fall-back, request body, response), then ReadReply (headers, status, body,
 * decoding). The body goes either into the growing body_ buffer, later decoded into
 * response_text_, or into a BodyFile that writes it to disk and scans it for HTML tags as it
 * streams. Errors pass through an ErrorSink lambda, so an accepted attempt can reset last_error_
 * to its own failures.
 */
#include "installer/http_client.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

// Starting size of the in-memory body buffer; StoreInMemory doubles from here, e.g. a 30000-byte
// body grows it 10240 → 20480 → 40960.
constexpr std::size_t kFirstBodyBuffer = 10240;
// Send stops sooner when an attempt is answered or its body could not be stored.
constexpr int kAttempts = 3;

// Letters, digits, '-' and '_' are the characters ReadHeaders takes as a charset name, so "utf-8;"
// yields "utf-8".
bool IsCharsetChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'_';
}

// Text up to (not including) the first NUL.
std::u16string UpToNul(std::u16string text) {
  std::size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

// A header text answer, asked for its size first.
bool QueryText(win::HINTERNET request, win::DWORD level, std::u16string& out) {
  win::DWORD size = 0;
  // With no buffer, the call only reports the needed size in bytes into size; a zero size means
  // the header is absent or the query failed.
  win::WinHttpQueryHeaders(request, level, nullptr, nullptr, &size, nullptr);
  if (size == 0) return false;
  // size counts bytes, so it is halved to count UTF-16 characters.
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (!win::WinHttpQueryHeaders(request, level, nullptr, text.data(), &size, nullptr)) return false;
  // After the second call, size holds the bytes written without the terminating NUL, so the string
  // is trimmed to exactly the text.
  text.resize(size / sizeof(char16_t));
  out = std::move(text);
  return true;
}

// Copies into a fixed buffer of 260 characters, cutting what does not fit.
void CopyShort(const char16_t* from, char16_t (&to)[260]) {
  std::size_t n = 0;
  if (from != nullptr) {
    // At most 259 characters are copied, so the NUL always fits at index 259; a null source gives
    // an empty string.
    for (; n < 259 && from[n] != u'\0'; ++n) to[n] = from[n];
  }
  to[n] = u'\0';
}

}  // namespace

// Where a streamed body goes, and what the incomplete-page rule needs to know of it: the
// text up to its first NUL, looked at for "<html>" and "</html>" without regard to case.
class HttpClient::BodyFile {
 public:
  explicit BodyFile(std::u16string path) : path_(std::move(path)) {}
  ~BodyFile() { Close(); }

  // Each attempt starts the file afresh at its first byte.
  void Restart() {
    // Close comes first, so a handle from the previous attempt is released before the flags reset;
    // created_ is left as it is, so Remove can still delete a file that an earlier attempt made.
    Close();
    failed_ = false;
    bytes_ = 0;
    text_ended_ = false;
    window_.clear();
    open_tag_ = close_tag_ = false;
  }

  bool Write(const char* data, std::size_t size) {
    // Scan runs before the failed_ check, so tag detection sees every byte the server sent, even
    // after the file stopped taking them.
    Scan(data, size);
    if (failed_) return false;
    if (handle_ == nullptr) {
      // Anything but this client's own file at the name (a link, a second name of another
      // file, a pipe) is replaced by the body, never written through.
      win::HANDLE h = platform::CreateOwnFile(path_, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
      if (h == win::INVALID_HANDLE_VALUE) {
        failed_ = true;
        return false;
      }
      // Only a file this client brought into being is its to remove again.
      created_ = created_ || win::GetLastError() != win::ERROR_ALREADY_EXISTS;
      handle_ = h;
    }
    while (size > 0) {
      // WriteFile takes a DWORD count, so each call writes at most 1 GiB; a short write advances
      // by what was written and loops on the rest.
      win::DWORD chunk = static_cast<win::DWORD>(std::min<std::size_t>(size, 1u << 30));
      win::DWORD written = 0;
      // Zero bytes written counts as failure, so the loop cannot spin without progress.
      if (!win::WriteFile(handle_, data, chunk, &written) || written == 0) {
        failed_ = true;
        return false;
      }
      data += written;
      size -= written;
      bytes_ += written;
    }
    return true;
  }

  // True when the attempt's bytes are all in the file.
  bool Finish() {
    // An attempt that wrote no bytes never opened the file and is not complete; Close may set
    // failed_ when CloseHandle fails, hence the second check after it.
    bool ok = !failed_ && bytes_ > 0 && handle_ != nullptr;
    Close();
    return ok && !failed_;
  }

  void Remove() {
    Close();
    // Only a file this client created is deleted, and only once: created_ is cleared, so a second
    // Remove deletes nothing.
    if (created_) win::DeleteFileW(path_);
    created_ = false;
  }

  bool IncompletePage() const { return open_tag_ && !close_tag_; }

 private:
  void Close() {
    // A failed CloseHandle marks the attempt failed, so Finish reports false for it.
    if (handle_ != nullptr && !win::CloseHandle(handle_)) failed_ = true;
    handle_ = nullptr;
  }

  void Scan(const char* data, std::size_t size) {
    // A sliding window of the last seven lower-cased characters lives across Write calls, so a tag
    // split between chunks is still found, e.g. "<HT" in one chunk and "ML>" in the next leave
    // "<html>" at the window's end.
    for (std::size_t i = 0; i < size && !text_ended_; ++i) {
      char c = data[i];
      if (c == '\0') {
        // The first NUL ends scanning for the rest of the attempt; later bytes are written but
        // never looked at.
        text_ended_ = true;
        break;
      }
      window_.push_back(platform::AsciiLower(c));
      if (window_.size() > 7) window_.erase(0, 1);
      std::string_view w(window_);
      if (w.size() >= 6 && w.substr(w.size() - 6) == "<html>") open_tag_ = true;
      if (w.size() >= 7 && w.substr(w.size() - 7) == "</html>") close_tag_ = true;
    }
  }

  std::u16string path_;
  win::HANDLE handle_ = nullptr;
  bool created_ = false;
  bool failed_ = false;
  // Bytes written in this attempt; zero makes Finish fail.
  std::uint64_t bytes_ = 0;
  bool text_ended_ = false;
  std::string window_;
  bool open_tag_ = false;
  bool close_tag_ = false;
};

HttpClient::HttpClient(std::u16string url, ProgressCallback progress)
    : url_(std::move(url)), progress_(std::move(progress)) {}

HttpClient::~HttpClient() = default;

bool HttpClient::SetBody(const void* bytes, std::uint32_t length) {
  if (bytes == nullptr) return false;
  const char* p = static_cast<const char*>(bytes);
  // The bytes are copied. An empty body with a non-null pointer still sets has_request_body_, so
  // Exchange then calls WinHttpWriteData with zero bytes.
  request_body_.assign(p, p + length);
  has_request_body_ = true;
  return true;
}

bool HttpClient::SetHeaders(std::u16string headers) {
  extra_headers_ = std::move(headers);
  return true;
}

void HttpClient::SetBodyFile(std::u16string path) {
  // Replaces any earlier BodyFile; the new one starts with created_ false, so a file made through
  // the old one is no longer removed by this client.
  body_file_ = std::make_unique<BodyFile>(std::move(path));
}

bool HttpClient::Send(std::u16string_view verb_text) {
  std::optional<std::u16string> verb = CheckedVerb(verb_text);
  if (!verb || !OpenSession()) return false;
  bool answered = false;
  bool stored = true;
  {
    Request request;
    if (!OpenRequest(*verb, request)) return false;
    // The loop ends at an answered attempt or at a body that could not be kept, e.g. a failed
    // exchange followed by an accepted reply ends after two attempts.
    for (int attempt = 0; attempt < kAttempts && !answered && stored; ++attempt) {
      Attempt outcome = TryOnce(request, *verb);
      answered = outcome.answered;
      stored = outcome.stored;
    }
  }  // the request and its connection close here, before the body file is settled
  if (body_file_) {
    // The file counts as written only when Finish succeeds, the reply was accepted and the body
    // was read to its end (body_complete_); otherwise Remove deletes it if this client created it.
    body_file_written_ = body_file_->Finish() && answered && body_complete_;
    if (!body_file_written_) body_file_->Remove();
  }
  // The result ignores the body file; callers read BodyFileWritten for that.
  return answered && stored;
}

std::optional<std::u16string> HttpClient::CheckedVerb(std::u16string_view verb) {
  // An empty URL gives ERROR_PATH_NOT_FOUND. The verb is matched without regard to case and
  // returned in upper case, e.g. "post" → "POST", which TryOnce relies on when it compares with
  // "GET".
  if (url_.empty()) {
    last_error_ = win::ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  if (platform::AsciiEqualNoCase(verb, u"GET")) return u"GET";
  if (platform::AsciiEqualNoCase(verb, u"POST")) return u"POST";
  last_error_ = win::ERROR_INVALID_PARAMETER;
  return std::nullopt;
}

bool HttpClient::OpenSession() {
  if (!session_) {
    session_.reset(win::WinHttpOpen(user_agent_.c_str(), win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0));
    if (!session_) {
      last_error_ = win::GetLastError();
      return false;
    }
  }
  // The time-outs are set again on every Send, also when the session already existed.
  win::WinHttpSetTimeouts(session_.get(), resolve_timeout_, connect_timeout_, send_timeout_, receive_timeout_);
  return true;
}

bool HttpClient::OpenRequest(const std::u16string& verb, Request& out) {
  char16_t host[260] = {};
  char16_t path[1300] = {};
  win::URL_COMPONENTS parts;
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = 260;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1300;
  // Host and path go into fixed buffers of 260 and 1300 characters; when the URL does not parse,
  // or a part does not fit, OpenRequest and Send return false.
  if (!win::WinHttpCrackUrl(url_.c_str(), 0, 0, &parts)) return false;
  host_ = host;

  // nPort is the one the URL names, or the default of its scheme.
  out.connect.reset(win::WinHttpConnect(session_.get(), host, parts.nPort, 0));
  if (!out.connect) {
    last_error_ = win::GetLastError();
    return false;
  }
  bool https = parts.nScheme == win::INTERNET_SCHEME_HTTPS;
  // No security flags: a certificate that does not verify fails the request.
  out.request.reset(win::WinHttpOpenRequest(out.connect.get(), verb.c_str(), path, nullptr, nullptr, nullptr,
                                            https ? win::WINHTTP_FLAG_SECURE : 0));
  if (!out.request) {
    last_error_ = win::GetLastError();
    return false;
  }
  return true;
}

HttpClient::Attempt HttpClient::TryOnce(Request& request, const std::u16string& verb) {
  std::uint32_t attempt_error = 0;
  ErrorSink record = [&](std::uint32_t code) {
    last_error_ = code;
    attempt_error = code;
  };
  // No response means the attempt is not answered but storage is intact, so Send tries again.
  if (!Exchange(request, record)) return {false, true};
  bool stored = ReadReply(request.request.get(), record);
  // Only a GET is checked for a cut-off page; that attempt counts as unanswered, so Send retries
  // it and ERROR_INVALID_DATA stays if none succeeds.
  if (verb == u"GET" && IncompletePage()) {
    record(win::ERROR_INVALID_DATA);
    return {false, stored};
  }
  // A reply that arrived is judged by its own attempt, not by an earlier one's failure.
  last_error_ = attempt_error;
  return {true, stored};
}

bool HttpClient::Exchange(Request& request, const ErrorSink& record) {
  win::HINTERNET handle = request.request.get();
  // Added once: they stay on the request, and adding them again would merge the values
  // ("Content-Length: 7; 7").
  if (!extra_headers_.empty() && !request.headers_added) {
    if (win::WinHttpAddRequestHeaders(handle, extra_headers_.c_str(), static_cast<win::DWORD>(-1),
                                      win::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      request.headers_added = true;
    } else {
      record(win::GetLastError());
    }
  }
  // The direct send comes first; only when it fails does SendThroughUserProxy look up the user's
  // proxy settings and try again.
  if (!win::WinHttpSendRequest(handle, nullptr, 0, nullptr, 0, 0, 0) && !SendThroughUserProxy(handle, record)) {
    return false;
  }
  if (has_request_body_) {
    win::DWORD written = 0;
    // A failed body write is recorded but does not end the attempt; WinHttpReceiveResponse decides
    // whether a reply came.
    if (!win::WinHttpWriteData(handle, request_body_.data(), static_cast<win::DWORD>(request_body_.size()),
                               &written)) {
      record(win::GetLastError());
    }
  }
  if (!win::WinHttpReceiveResponse(handle, nullptr)) {
    record(win::GetLastError());
    return false;
  }
  return true;
}

bool HttpClient::ReadReply(win::HINTERNET request, const ErrorSink& record) {
  // Headers are read first, so charset_ and expected_size_ are set before the body is read and
  // decoded; without a "charset=" the value from an earlier reply or the default "utf-8" stays.
  ReadHeaders(request);
  QueryText(request, win::WINHTTP_QUERY_STATUS_CODE, status_text_);
  bool stored = ReadBody(request, record);
  if (!body_file_) Decode();
  return stored;
}

bool HttpClient::SendThroughUserProxy(win::HINTERNET request, const ErrorSink& record) {
  win::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
  if (!win::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    record(win::GetLastError());
    return false;
  }
  bool sent = false;
  // With an auto-config script URL, WinHttpGetProxyForUrl resolves a proxy for url_ and the
  // request is sent again through it; the strings both lookups return are freed with GlobalFree on
  // every path past the first lookup.
  if (config.lpszAutoConfigUrl != nullptr) {
    win::WINHTTP_AUTOPROXY_OPTIONS options;
    options.dwFlags = win::WINHTTP_AUTOPROXY_AUTO_DETECT | win::WINHTTP_AUTOPROXY_CONFIG_URL;
    options.dwAutoDetectFlags = win::WINHTTP_AUTO_DETECT_TYPE_DHCP;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    options.fAutoLogonIfChallenged = win::TRUE;
    win::WINHTTP_PROXY_INFO info;
    if (win::WinHttpGetProxyForUrl(session_.get(), url_.c_str(), &options, &info)) {
      if (win::WinHttpSetOption(request, win::WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
        sent = win::WinHttpSendRequest(request, nullptr, 0, nullptr, 0,
                                       static_cast<win::DWORD>(request_body_.size()), 0);
      } else {
        record(win::GetLastError());
      }
      win::GlobalFree(info.lpszProxy);
      win::GlobalFree(info.lpszProxyBypass);
    } else {
      record(win::GetLastError());
    }
  } else if (config.lpszProxy != nullptr) {
    char16_t proxy[260];
    char16_t bypass[260];
    // With a fixed proxy, its name and bypass list are copied into local buffers, each cut to 259
    // characters, before being set on the request.
    CopyShort(config.lpszProxy, proxy);
    CopyShort(config.lpszProxyBypass, bypass);
    win::WINHTTP_PROXY_INFO info{win::WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, bypass};
    if (!win::WinHttpSetOption(request, win::WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
      record(win::GetLastError());
    }
  }
  win::GlobalFree(config.lpszAutoConfigUrl);
  win::GlobalFree(config.lpszProxy);
  win::GlobalFree(config.lpszProxyBypass);
  return sent;
}

void HttpClient::ReadHeaders(win::HINTERNET request) {
  if (!QueryText(request, win::WINHTTP_QUERY_RAW_HEADERS_CRLF, response_headers_)) return;
  std::u16string_view headers(response_headers_);

  // The charset is the first run of name characters after the first "charset=", skipping other
  // characters but not past the line's end; e.g. charset="UTF-8" gives UTF-8.
  if (std::size_t at = platform::AsciiFindNoCase(headers, u"charset="); at != std::u16string_view::npos) {
    std::size_t begin = at + 8;
    while (begin < headers.size() && !IsCharsetChar(headers[begin]) && headers[begin] != u'\r' &&
           headers[begin] != u'\n') {
      ++begin;
    }
    std::size_t end = begin;
    while (end < headers.size() && IsCharsetChar(headers[end])) ++end;
    if (end > begin) charset_ = std::u16string(headers.substr(begin, end - begin));
  }

  // 64 bits: a download past 4 GiB still has a true percentage.
  expected_size_ = 0;
  // The digits after "Content-Length: " are parsed after skipping non-digits on the same line;
  // e.g. "Content-Length: 2048" gives 2048, and a header that is absent leaves 0, which turns
  // progress reports off.
  if (std::size_t at = platform::AsciiFindNoCase(headers, u"Content-Length: ");
      at != std::u16string_view::npos) {
    std::size_t pos = at + 16;
    while (pos < headers.size() && (headers[pos] < u'0' || headers[pos] > u'9') &&
           headers[pos] != u'\r' && headers[pos] != u'\n') {
      ++pos;
    }
    std::uint64_t value = 0;
    for (; pos < headers.size() && headers[pos] >= u'0' && headers[pos] <= u'9'; ++pos) {
      std::uint64_t digit = headers[pos] - u'0';
      // value * 10 + digit would pass UINT64_MAX exactly when value exceeds (UINT64_MAX - digit) /
      // 10, so the value saturates instead of wrapping.
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    expected_size_ = value;
  }
}

bool HttpClient::ReadBody(win::HINTERNET request, const ErrorSink& record) {
  body_complete_ = false;
  body_size_ = 0;
  // Each attempt starts the body afresh: the file restarts at its first byte, or the memory buffer
  // is reset to kFirstBodyBuffer zero bytes; running out of memory there counts as a body that
  // could not be kept.
  if (body_file_) {
    body_file_->Restart();
  } else {
    try {
      body_.assign(kFirstBodyBuffer, 0);
    } catch (const std::bad_alloc&) {
      body_.clear();
      return false;
    }
  }
  bool stored = true;
  std::uint64_t received = 0;
  std::vector<char> chunk;
  for (;;) {
    win::DWORD available = 0;
    // A query failure ends reading with body_complete_ still false, so a body file is later
    // removed.
    if (!win::WinHttpQueryDataAvailable(request, &available)) {
      record(win::GetLastError());
      break;
    }
    // Progress is reported before each chunk and once more after the loop.
    Progress(received);
    // Zero bytes available, or zero bytes read, are the only ways body_complete_ becomes true.
    if (available == 0) {
      body_complete_ = true;
      break;
    }
    try {
      chunk.resize(available);
    } catch (const std::bad_alloc&) {
      stored = false;
      break;
    }
    win::DWORD got = 0;
    if (!win::WinHttpReadData(request, chunk.data(), available, &got)) {
      record(win::GetLastError());
      break;
    }
    if (got == 0) {
      body_complete_ = true;
      break;
    }
    if (body_file_) {
      // A file that cannot take the bytes ends the download; the rest is of no use.
      if (!body_file_->Write(chunk.data(), got)) break;
    } else if (!StoreInMemory(chunk.data(), got, record)) {
      stored = false;
      break;
    }
    received += got;
  }
  Progress(received);
  return stored;
}

bool HttpClient::StoreInMemory(const char* data, std::uint32_t size, const ErrorSink& record) {
  // Subtracting avoids overflow: e.g. with kMaxMemoryBody − 100 bytes held, a 200-byte chunk fails
  // with ERROR_NOT_ENOUGH_MEMORY.
  if (size > kMaxMemoryBody - body_size_) {
    record(win::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::size_t need = static_cast<std::size_t>(body_size_) + size;
  // Capacity doubles from at least kFirstBodyBuffer until it holds the new total, then is capped
  // at kMaxMemoryBody, which the check above keeps at or above need.
  std::size_t capacity = std::max<std::size_t>(body_.size(), kFirstBodyBuffer);
  while (capacity < need) capacity *= 2;
  capacity = std::min<std::size_t>(capacity, kMaxMemoryBody);
  if (capacity != body_.size()) {
    try {
      body_.resize(capacity, 0);
    } catch (const std::bad_alloc&) {
      return false;  // what was read so far stays
    }
  }
  std::memcpy(body_.data() + body_size_, data, size);
  body_size_ += size;
  return true;
}

void HttpClient::Decode() {
  // MultiByteToWideChar takes an int length, so an empty body or one past INT_MAX is not decoded.
  if (body_size_ == 0 || body_size_ > static_cast<std::uint32_t>(INT_MAX)) return;
  // Two passes: the first call sizes the output, the second fills it; any failure gives an empty
  // string.
  auto convert = [&](std::uint32_t code_page, std::uint32_t flags) {
    int length = static_cast<int>(body_size_);
    int n = win::MultiByteToWideChar(code_page, flags, body_.data(), length, nullptr, 0);
    if (n <= 0) return std::u16string();
    std::u16string text(static_cast<std::size_t>(n), u'\0');
    n = win::MultiByteToWideChar(code_page, flags, body_.data(), length, text.data(), n);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  std::u16string text;
  // Only a charset starting with "utf-8" (any case) tries UTF-8; any other charset, or UTF-8 text
  // that does not convert, falls back to the system ANSI code page, e.g. "ISO-8859-1" is decoded
  // as CP_ACP.
  if (charset_.size() >= 5 && platform::AsciiEqualNoCase(std::u16string_view(charset_).substr(0, 5), u"utf-8")) {
    text = convert(win::CP_UTF8, 0);
  }
  if (text.empty()) text = convert(win::CP_ACP, win::MB_PRECOMPOSED);
  // An empty conversion leaves response_text_ from an earlier attempt unchanged.
  if (!text.empty()) response_text_ = UpToNul(std::move(text));
}

bool HttpClient::IncompletePage() const {
  // With a body file, the streamed scan decides; otherwise the decoded text, already cut at its
  // first NUL, is searched.
  if (body_file_) return body_file_->IncompletePage();
  return platform::AsciiFindNoCase(response_text_, u"<html>") != std::u16string_view::npos &&
         platform::AsciiFindNoCase(response_text_, u"</html>") == std::u16string_view::npos;
}

void HttpClient::Progress(std::uint64_t received) const {
  if (!progress_ || expected_size_ == 0) return;
  // Percent of Content-Length, e.g. 1536 of 1024 bytes reports 150.
  progress_(static_cast<double>(received) * 100.0 / static_cast<double>(expected_size_));
}

bool HttpClient::SaveBodyToFile(const std::u16string& path) const {
  // body_size_ bytes are written, not body_.size(), since the buffer grows past the body; the
  // stream is closed even when fwrite fell short, and both must succeed.
  if (body_.empty() || body_size_ == 0) return false;
  // The caller's folder may be one that others write: only a file of this client's own.
  std::FILE* file = platform::OpenNoFollowStream(path, u"wb", win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
  if (file == nullptr) return false;
  std::size_t written = std::fwrite(body_.data(), 1, body_size_, file);
  bool closed = std::fclose(file) == 0;
  return written == body_size_ && closed;
}
