/*
 * Wraps HttpClient for the installer's two kinds of request, converting UTF-8 to UTF-16 at the
 * edges and turning the client's status text, success and LastError into an HttpResult.
 */
#include "installer/http_helpers.h"

#include <charconv>

#include "installer/http_client.h"
#include "installer/sysutil/system.h"

namespace {

// The status text as a number; 0 when it holds none (it always does after a reply).
std::int32_t StatusNumber(const std::u16string& text) {
  std::string digits = sysutil::WideToUtf8(text);
  std::int32_t value = 0;
  // from_chars stops at the first non-digit, so "200" gives 200; text without leading digits gives
  // 0.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() ? value : 0;
}

}  // namespace

HttpResult HttpPost(std::string_view url, std::string_view body, std::string_view content_type) {
  HttpResult result;
  HttpClient client(sysutil::Utf8ToWide(url), nullptr);
  // An empty view's data may be null, which SetBody refuses; a literal empty string gives it a
  // real pointer for zero bytes.
  client.SetBody(body.empty() ? "" : body.data(), static_cast<std::uint32_t>(body.size()));
  std::u16string headers = u"Content-Length: " + sysutil::Utf8ToWide(std::to_string(body.size())) +
                           u"\r\nContent-Type: " + sysutil::Utf8ToWide(content_type) +
                           u"\r\nUal-Access-Businessid: pc_qzv\r\n";
  client.SetHeaders(headers);
  if (client.Send(u"POST")) {
    result.ok = true;
    result.status = StatusNumber(client.StatusCode());
    result.body = sysutil::WideToUtf8(client.ResponseText());
  }
  // error is filled on success too, and after an accepted reply it holds only that attempt's
  // failures.
  result.error = static_cast<std::int32_t>(client.LastError());
  return result;
}

HttpResult HttpDownloadFile(const std::u16string& url, const std::u16string& path,
                            const std::function<void(double)>& progress) {
  HttpResult result;
  HttpClient client(url, progress);
  client.SetBodyFile(path);
  if (client.Send(u"GET")) {
    result.status = StatusNumber(client.StatusCode());
    // ok needs the whole body in the file, not only a reply; status is set whenever Send
    // succeeded.
    result.ok = client.BodyFileWritten();
  }
  result.error = static_cast<std::int32_t>(client.LastError());
  return result;
}
