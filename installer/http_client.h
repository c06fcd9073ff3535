// File: installer/http_client.h
//
// HttpClient: one synchronous GET or POST of one URL over WinHTTP (platform/winhttp.h), with
// up to three attempts and a fall-back to the user's proxy settings. The reply is held in
// memory and decoded to UTF-16 by the charset its headers name; or, for downloads, written
// into a file as it arrives (SetBodyFile), so that no size of file sits in memory.
//
//   HttpClient client(u"https://host/path", nullptr);
//   client.SetBody(json.data(), size);
//   client.SetHeaders(u"Content-Length: 12\r\n");
//   if (client.Send(u"POST")) text = client.ResponseText();
//
// LastError values set by the client itself: 3 (empty URL), 87 (verb neither GET nor POST),
// 13 (a GET answered with "<html>" but no "</html>": an incomplete page), 8 (a body held in
// memory past kMaxMemoryBody). Others are WinHTTP's errors of the failing call. Once an
// attempt succeeds, only that attempt's failures remain.
//
// Certificates are always verified; a bad one fails the request.
//
// One client per request, used by one thread; Send blocks for up to the time-outs (connect
// 60 s, send and receive 30 s each) times the attempts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/internet_handle.h"
#include "platform/winhttp.h"

class HttpClient {
 public:
  // Percent of the announced Content-Length received; may pass 100.
  using ProgressCallback = std::function<void(double)>;

  // The most a body held in memory (no body file) may hold. A reply that goes on past it
  // fails the request (LastError 8) and is read no further, so a server that never ends its
  // reply cannot fill the memory. The update service's replies are far smaller.
  static constexpr std::uint32_t kMaxMemoryBody = 16u << 20;

  // No network activity.
  HttpClient(std::u16string url, ProgressCallback progress);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when bytes is null; otherwise copies them, replacing an earlier body.
  bool SetBody(const void* bytes, std::uint32_t length);
  // Header lines, each ending in CR LF; replaces earlier ones. Always true.
  bool SetHeaders(std::u16string headers);
  // The body goes into this file (a Windows path) as it arrives instead of into memory: the
  // file is created, or truncated, at the first body byte. When the reply does not arrive
  // whole and written, a file that did not exist before is removed again. ResponseText then
  // stays empty.
  void SetBodyFile(std::u16string path);

  // True when a reply was received and read.
  bool Send(std::u16string_view verb);

  std::u16string StatusCode() const { return status_text_; }
  std::u16string ResponseText() const { return response_text_; }
  std::uint32_t LastError() const { return last_error_; }
  // Writes the held body to the file (created or truncated); false when there is no body or
  // the file cannot be opened or written.
  bool SaveBodyToFile(const std::u16string& path) const;
  // After Send with a body file: the whole, non-empty body is in the file.
  bool BodyFileWritten() const { return body_file_written_; }

 private:
  class BodyFile;
  using ErrorSink = std::function<void(std::uint32_t)>;
  // One request of one Send, tried up to three times.
  struct Request {
    InternetHandle connect;
    InternetHandle request;
    bool headers_added = false;
  };
  // How one attempt ended: a reply arrived and was accepted, and its body could be kept.
  struct Attempt {
    bool answered = false;
    bool stored = true;
  };

  // The steps of Send: the URL and verb checked (the verb in its upper-case form), the
  // session opened once, the connection and request opened, then each attempt.
  std::optional<std::u16string> CheckedVerb(std::u16string_view verb);
  bool OpenSession();
  bool OpenRequest(const std::u16string& verb, Request& out);
  Attempt TryOnce(Request& request, const std::u16string& verb);
  // Headers, send (through the user's proxy when the direct send fails), the body, the
  // response: true when a response arrived.
  bool Exchange(Request& request, const ErrorSink& record);
  // Headers, status, body and its decoding: false when the body could not be kept.
  bool ReadReply(win::HINTERNET request, const ErrorSink& record);
  bool SendThroughUserProxy(win::HINTERNET request, const ErrorSink& record);
  void ReadHeaders(win::HINTERNET request);
  // False when the body could not be stored (memory, or past kMaxMemoryBody); reading
  // failures go to record.
  bool ReadBody(win::HINTERNET request, const ErrorSink& record);
  bool StoreInMemory(const char* data, std::uint32_t size, const ErrorSink& record);
  void Decode();
  bool IncompletePage() const;
  void Progress(std::uint64_t received) const;

  InternetHandle session_;
  std::u16string url_;
  std::u16string host_;
  std::u16string response_headers_;
  std::u16string response_text_;
  std::u16string charset_ = u"utf-8";
  std::vector<char> body_;
  std::uint32_t body_size_ = 0;
  ProgressCallback progress_;
  std::uint64_t expected_size_ = 0;
  std::vector<char> request_body_;
  bool has_request_body_ = false;
  std::u16string extra_headers_;
  std::uint32_t last_error_ = 0;
  std::u16string status_text_;
  std::u16string user_agent_ = u"korvane_install";
  int resolve_timeout_ = 0;
  int connect_timeout_ = 60000;
  int send_timeout_ = 30000;
  int receive_timeout_ = 30000;

  std::unique_ptr<BodyFile> body_file_;
  bool body_complete_ = false;
  bool body_file_written_ = false;
};
