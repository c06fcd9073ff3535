// The libcurl side of one WinHTTP exchange (platform/internal/winhttp_transfer.h).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/curl_handles.h"
#include "platform/internal/winhttp_transfer.h"
#include "platform/net_config.h"
#include "platform/tls_library.h"
#include "platform/winhttp.h"

namespace platform::internal {
namespace {

// Caps unread body bytes at 1 MiB. OnBody pauses receiving at the cap, and Read resumes it once
// fewer than 512 KiB are left unread.
constexpr std::size_t kMaxBuffered = 1 << 20;

void GlobalInit() {
  // A function-local static runs this block once, even across threads. A failed curl_global_init
  // is not reported here.
  static const bool done = [] {
    // OpenSSL first, without a configuration: libcurl's start would load one.
    InitTlsLibrary();
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)done;
}

bool Append(CurlSlist& list, const std::string& line) { return AppendLine(list, line.c_str()); }

bool IsVerb(const std::string& verb, const char* name) { return verb == name; }

}  // namespace

// The libcurl objects, released in the order libcurl wants: the easy handle leaves the
// multi, then goes, then the multi, then the lists (members go in reverse order).
struct HttpTransfer::Curl {
  CurlSlist headers;
  CurlSlist connect_to;
  CurlMulti multi;
  CurlEasy easy;
  // True only between a successful curl_multi_add_handle and Detach. This lets Fail and the
  // destructor both call Detach without removing the handle twice.
  bool attached = false;

  ~Curl() { Detach(); }
  void Detach() {
    if (attached) curl_multi_remove_handle(multi.get(), easy.get());
    attached = false;
  }
};

HttpTransfer::HttpTransfer() = default;
HttpTransfer::~HttpTransfer() = default;

// Builds one easy handle and attaches it to its own multi. No I/O happens until the first Drive
// calls curl_multi_perform. Any early error return destroys t, and the Curl member releases the
// libcurl objects.
StatusOr<std::unique_ptr<HttpTransfer>> HttpTransfer::Start(const TransferSetup& setup) {
  using Result = StatusOr<std::unique_ptr<HttpTransfer>>;
  GlobalInit();
  std::unique_ptr<HttpTransfer> t(new HttpTransfer());
  t->curl_ = std::make_unique<Curl>();
  Curl& c = *t->curl_;
  c.multi.reset(curl_multi_init());
  c.easy.reset(curl_easy_init());
  if (c.multi == nullptr || c.easy == nullptr) return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
  CURL* e = c.easy.get();
  bool https = setup.url.rfind("https://", 0) == 0;

  bool ok = curl_easy_setopt(e, CURLOPT_URL, setup.url.c_str()) == CURLE_OK;
  if (!ok) return Result::Error(win::ERROR_WINHTTP_INVALID_URL);
  // Stops libcurl from using signals, which matters when transfers run on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Like WinHTTP: redirects are followed, but never from https down to http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps a proxy's CONNECT reply out of OnHeader, so "200 Connection established" is not taken as
  // the answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!setup.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, setup.user_agent.c_str());
  if (setup.connect_timeout_ms > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, setup.connect_timeout_ms);
  }

  // Certificates are always checked, against the machine's trusted CAs only.
  std::string pem = TrustedCaPem();
  // CURL_BLOB_COPY makes libcurl keep its own copy, so pem and blob can go out of scope after
  // setopt.
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  // A null CAPATH means no CA directory is consulted beyond the blob.
  curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

  // Proxies are the caller's decision alone; the environment's variables never apply here.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  // An empty CURLOPT_PROXY turns proxy use off. Connect-to overrides apply only to direct
  // connections.
  if (setup.proxy.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    for (const std::string& entry : ConnectToEntries()) {
      if (!Append(c.connect_to, entry)) return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
    }
    if (c.connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, c.connect_to.get());
  } else {
    std::string proxy = "http://" + setup.proxy;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  }

  for (const HeaderField& h : setup.headers) {
    // libcurl's form of a header with an empty value is "Name;".
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!Append(c.headers, line)) return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
  }
  // WinHTTP sends none of these unless asked.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    // "Name:" with nothing after it tells libcurl to drop its own header of that name. The
    // caller's header counts under any case, since FindHeader ignores case.
    if (FindHeader(setup.headers, name) == nullptr && !Append(c.headers, std::string(name) + ":")) {
      return Result::Error(win::ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  // libcurl keeps a pointer to the list, so the list lives in Curl for as long as the handle does.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers.get());

  // GET with a body takes the upload path, with CUSTOMREQUEST "GET". Every verb except GET without
  // a body and HEAD is sent as a sized POST, with the body pulled through OnUpload and any method
  // name other than POST set by CUSTOMREQUEST.
  if (IsVerb(setup.verb, "GET") && setup.upload_size == 0) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (IsVerb(setup.verb, "HEAD")) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    t->upload_size_ = setup.upload_size;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(setup.upload_size));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpTransfer::OnUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    if (!IsVerb(setup.verb, "POST")) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, setup.verb.c_str());
  }

  // Each callback gets the raw HttpTransfer pointer. The object lives on the heap, so moving the
  // unique_ptr does not move it.
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpTransfer::OnConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());

  if (curl_multi_add_handle(c.multi.get(), e) != CURLM_OK) {
    return Result::Error(win::ERROR_WINHTTP_INTERNAL_ERROR);
  }
  c.attached = true;
  return t;
}

// Keeps the first error, so later failures return the original code. Detaching stops further
// callbacks, and later calls to Drive return error_ at once.
win::DWORD HttpTransfer::Fail(win::DWORD code) {
  if (error_ == 0) error_ = code;
  curl_->Detach();
  return error_;
}

// Runs libcurl until ready() holds, the transfer ends, or the timeout passes. A timeout_ms of 0 or
// less means no limit, polling in 1-second slices. The timeout is an idle limit: any change to
// activity_ restarts it. So with 5000 ms and a chunk every 3 s, it never fires.
template <typename Ready>
win::DWORD HttpTransfer::Drive(Ready ready, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  if (error_ != 0) return error_;
  const auto span = std::chrono::milliseconds(timeout_ms);
  auto deadline = Clock::now() + span;
  std::uint64_t seen = activity_;
  for (;;) {
    if (!done_) {
      int running = 0;
      if (curl_multi_perform(curl_->multi.get(), &running) != CURLM_OK) {
        return Fail(win::ERROR_WINHTTP_INTERNAL_ERROR);
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(curl_->multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
    }
    // ready() is checked after collecting results and before the done check, so a finished
    // transfer whose data meets the condition still succeeds.
    if (ready()) return 0;
    if (done_) {
      // A transfer that ended cleanly but never met the condition, such as one with no final head,
      // becomes INVALID_SERVER_RESPONSE.
      return Fail(result_ == CURLE_OK ? win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE
                                      : WinHttpErrorFromCurl(result_));
    }
    auto now = Clock::now();
    if (activity_ != seen) {
      seen = activity_;
      deadline = now + span;
    }
    int wait_ms = 1000;
    if (timeout_ms > 0) {
      if (now >= deadline) return Fail(win::ERROR_WINHTTP_TIMEOUT);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // The wait is clamped to 1 to 1000 ms, so the loop never sleeps past the deadline and wakes
      // at least once a second.
      wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 1000));
    }
    curl_multi_poll(curl_->multi.get(), nullptr, 0, wait_ms, nullptr);
  }
}

// The mask lists the directions that must stay paused, and curl_easy_pause unpauses the rest.
// Nothing is done after completion or an error, when the handle may already be detached.
void HttpTransfer::Resume() {
  if (done_ || error_ != 0) return;
  int still_paused = (send_paused_ ? CURLPAUSE_SEND : 0) | (receive_paused_ ? CURLPAUSE_RECV : 0);
  curl_easy_pause(curl_->easy.get(), still_paused);
}

// Has no timeout. It is ready at the pre-request callback, which runs once a connection exists, or
// as soon as a response is in.
win::DWORD HttpTransfer::WaitConnected() {
  return Drive([this] { return connected_ || have_response_; }, 0);
}

win::DWORD HttpTransfer::Write(const void* data, std::size_t size, int timeout_ms) {
  if (error_ != 0) return error_;
  std::uint64_t queued = uploaded_ + (pending_.size() - pending_offset_);
  // Rejects more bytes than the declared upload size leaves room for. With upload_size 100, 60
  // bytes sent and 10 pending, at most 30 are accepted. std::min keeps the subtraction from
  // wrapping.
  if (size > upload_size_ - std::min(queued, upload_size_)) return win::ERROR_INVALID_PARAMETER;
  if (size == 0) return 0;
  // Drops the bytes already sent before appending, so pending_ holds only unsent data.
  pending_.erase(0, pending_offset_);
  pending_offset_ = 0;
  pending_.append(static_cast<const char*>(data), size);
  if (send_paused_) {
    send_paused_ = false;
    Resume();
  }
  // A peer that answers before taking the whole body ends the wait too.
  return Drive([this] { return pending_offset_ == pending_.size() || have_response_ ||
                               (done_ && result_ == CURLE_OK); },
               timeout_ms);
}

win::DWORD HttpTransfer::WaitResponse(int timeout_ms) {
  return Drive([this] { return have_response_; }, timeout_ms);
}

// Ready when body bytes are buffered or the transfer ended cleanly. At the end of the body it
// returns 0 with *available set to 0. available must not be null.
win::DWORD HttpTransfer::WaitBody(int timeout_ms, std::size_t* available) {
  win::DWORD e = Drive([this] { return Buffered() > 0 || (done_ && result_ == CURLE_OK); },
                       timeout_ms);
  *available = e == 0 ? Buffered() : 0;
  return e;
}

// Copies up to size buffered bytes without waiting and returns 0 when none are buffered. Resuming
// only below half the cap stops pause and resume from alternating on every small read.
std::size_t HttpTransfer::Read(void* out, std::size_t size) {
  std::size_t n = std::min(size, Buffered());
  std::memcpy(out, body_.data() + body_offset_, n);
  body_offset_ += n;
  if (body_offset_ == body_.size()) {
    body_.clear();
    body_offset_ = 0;
  }
  if (receive_paused_ && Buffered() < kMaxBuffered / 2) {
    receive_paused_ = false;
    Resume();
  }
  return n;
}

// Called for each header line, including the status lines of 1xx replies and followed redirects. A
// blank line ends a head. A head becomes the response when its status is at least 200 and libcurl
// does not follow it. So 100 Continue is discarded, and a 304 or a 3xx without Location is kept.
// Returning total accepts the line.
std::size_t HttpTransfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  std::size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  ++t->activity_;
  if (line.empty()) {
    if (!t->in_head_) return total;
    t->in_head_ = false;
    int status = t->current_.status;
    const HeaderField* location = FindHeader(t->current_.headers, "Location");
    // libcurl follows a 3xx that names a new location; that head is not the answer.
    bool followed = status >= 300 && status < 400 && status != 304 && location != nullptr &&
                    !location->value.empty();
    if (status >= 200 && !followed) {
      t->response_ = t->current_;
      t->response_.raw.append("\r\n");
      t->have_response_ = true;
    }
    return total;
  }
  // A status line is checked first, so each new head resets current_ before its header lines
  // arrive.
  if (ParseStatusLine(line, t->current_)) {
    t->in_head_ = true;
  } else if (t->in_head_) {
    AddResponseHeaderLine(line, t->current_);
  }
  return total;
}

// Returning CURL_WRITEFUNC_PAUSE makes libcurl keep this chunk and deliver it again after
// unpausing, so no bytes are lost. The cap is checked before appending, so the buffer can pass it
// by one chunk. Once at least half the buffer has been read, the read part is dropped.
std::size_t HttpTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  std::size_t total = size * count;
  if (!t->have_response_) {
    // Body bytes mean libcurl took this head as the answer.
    t->response_ = t->current_;
    t->response_.raw.append("\r\n");
    t->have_response_ = true;
  }
  if (t->Buffered() >= kMaxBuffered) {
    t->receive_paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->body_offset_ > 0 && t->body_offset_ >= t->body_.size() / 2) {
    t->body_.erase(0, t->body_offset_);
    t->body_offset_ = 0;
  }
  t->body_.append(data, total);
  ++t->activity_;
  return total;
}

// Hands libcurl the queued bytes from Write. With nothing queued, it returns 0 to end the body
// once every declared byte has been sent. Otherwise it pauses sending until Write adds more and
// calls Resume.
std::size_t HttpTransfer::OnUpload(char* out, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  std::size_t room = size * count;
  std::size_t waiting = t->pending_.size() - t->pending_offset_;
  if (waiting > 0) {
    std::size_t n = std::min(room, waiting);
    std::memcpy(out, t->pending_.data() + t->pending_offset_, n);
    t->pending_offset_ += n;
    t->uploaded_ += n;
    ++t->activity_;
    return n;
  }
  if (t->uploaded_ >= t->upload_size_) return 0;
  t->send_paused_ = true;
  return CURL_READFUNC_PAUSE;
}

// libcurl calls this after the connection is made and before the request is sent. Its other
// arguments are not used.
int HttpTransfer::OnConnected(void* self, char*, char*, int, int) {
  static_cast<HttpTransfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

}  // namespace platform::internal
