// File: platform/internal/winhttp_transfer.h
//
// One HTTP exchange over libcurl, driven step by step by the caller's thread: connect, write
// the body as the caller hands it over, wait for the response head, read the body as it
// arrives. At most about 1 MiB of body waits in memory; the transfer pauses until the
// caller reads. Used by the WinHTTP stand-in (platform/winhttp_curl.cc).
//
// Waits return 0 or a WinHTTP error (platform/winhttp.h); after an error every later wait
// returns the same one. A time-out counts from the last byte moved; 0 means none.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/internal/winhttp_rules.h"
#include "platform/status.h"

namespace platform::internal {

struct TransferSetup {
  std::string url;  // absolute http(s) URL, already escaped
  std::string verb;
  std::string user_agent;  // empty: no User-Agent header
  HeaderList headers;
  std::uint64_t upload_size = 0;  // body bytes announced; never for HEAD
  std::string proxy;              // "address:port" of an HTTP proxy; empty: direct, hosts map applies
  long connect_timeout_ms = 0;    // 0: none
};

class HttpTransfer {
 public:
  // Prepares the exchange; nothing moves before the first wait.
  static StatusOr<std::unique_ptr<HttpTransfer>> Start(const TransferSetup& setup);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Until the connection (through the proxy, TLS included) is up and the request can go.
  win::DWORD WaitConnected();
  // Hands over body bytes and waits until they are sent. ERROR_INVALID_PARAMETER (without
  // failing the transfer) when they go beyond the announced size.
  win::DWORD Write(const void* data, std::size_t size, int timeout_ms);
  // Until the final response head (after redirects and 1xx answers) is there.
  win::DWORD WaitResponse(int timeout_ms);
  // REQUIRES: WaitResponse() returned 0.
  const ResponseHead& response() const { return response_; }
  // Until body bytes wait or the body has ended (*available == 0).
  win::DWORD WaitBody(int timeout_ms, std::size_t* available);
  // Copies waiting body bytes; never blocks.
  std::size_t Read(void* out, std::size_t size);

 private:
  struct Curl;
  HttpTransfer();
  template <typename Ready>
  win::DWORD Drive(Ready ready, int timeout_ms);
  win::DWORD Fail(win::DWORD code);
  std::size_t Buffered() const { return body_.size() - body_offset_; }
  void Resume();

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnUpload(char* out, std::size_t size, std::size_t count, void* self);
  static int OnConnected(void* self, char*, char*, int, int);

  std::unique_ptr<Curl> curl_;
  win::DWORD error_ = 0;
  bool connected_ = false;
  bool done_ = false;
  int result_ = 0;  // CURLcode once done_
  std::uint64_t activity_ = 0;

  bool in_head_ = false;
  bool have_response_ = false;
  ResponseHead current_;
  ResponseHead response_;

  std::string pending_;  // body bytes handed over and not yet sent
  std::size_t pending_offset_ = 0;
  std::uint64_t uploaded_ = 0;
  std::uint64_t upload_size_ = 0;
  bool send_paused_ = false;

  std::string body_;  // received body bytes not yet read
  std::size_t body_offset_ = 0;
  bool receive_paused_ = false;
};

}  // namespace platform::internal
