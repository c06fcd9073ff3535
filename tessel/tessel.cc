/*
 * Checks start requests, refusing them through a task that reports the code as a download would,
 * and copies accepted values into the Options the new entry handler reads. One atomic flag makes
 * the process-wide set-up run once. The previous entry handler is dropped before each start and in
 * the destructor.
 */
#include "tessel/tessel.h"

#include <curl/curl.h>

#include <atomic>
#include <utility>

#include "platform/tls_library.h"
#include "tessel/file_util.h"
#include "tessel/tessel_impl.h"

namespace tessel {
namespace {

std::atomic<bool> g_initialized{false};

// Runs the callback on its own async task, so a refusal reaches the caller the way a real result
// does; the shared future yields the same code.
std::shared_future<Result> Refuse(Result code, ResultCallback callback) {
  return std::async(std::launch::async,
                    [code, callback = std::move(callback)]() {
                      if (callback) callback(code);
                      return code;
                    })
      .share();
}

// Strips only spaces, at both ends; an all-space text gives an empty string, and "  a b " gives "a
// b".
std::string TrimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

Tessel::Tessel() : impl_(std::make_unique<TesselImpl>()) {}

Tessel::~Tessel() { impl_->entry_handler.reset(); }

void Tessel::globalInit() {
  bool expected = false;
  // Only the first caller finds false and swaps in true, so repeated or concurrent calls do
  // nothing.
  if (g_initialized.compare_exchange_strong(expected, true)) {
    // OpenSSL first, without a configuration: libcurl's start would load one.
    platform::InitTlsLibrary();
    curl_global_init(CURL_GLOBAL_ALL);
  }
}

void Tessel::globalUninit() { curl_global_cleanup(); }

Result Tessel::setThreadNum(std::int32_t thread_num) {
  if (impl_->entry_handler && impl_->entry_handler->isRunning()) return ALREADY_DOWNLOADING;
  // The clamp comes before the range check, so 0 and negatives become 1 and only values above 100
  // are refused.
  if (thread_num < 1) thread_num = 1;
  if (thread_num > 100) return INVALID_THREAD_NUM;
  impl_->options.thread_num = thread_num;
  return SUCCESSED;
}

void Tessel::setVerboseOutput(VerboseCallback callback) { impl_->options.verbose_callback = std::move(callback); }

std::shared_future<Result> Tessel::start(const std::string& url, const std::string& target_file_path,
                                         ResultCallback result_callback, ProgressCallback progress_callback,
                                         SpeedCallback speed_callback) {
  if (impl_->entry_handler && impl_->entry_handler->isRunning()) {
    return Refuse(ALREADY_DOWNLOADING, std::move(result_callback));
  }
  if (url.empty()) return Refuse(INVALID_URL, std::move(result_callback));
  std::string absolute;
  if (!GetAbsolutePath(target_file_path, absolute)) {
    return Refuse(INVALID_TARGET_FILE_PATH, std::move(result_callback));
  }
  // The previous run may still be delivering its result: let it finish before its callbacks
  // are replaced, so that it can neither call the new ones nor race their replacement.
  impl_->entry_handler.reset();
  Options& options = impl_->options;
  // Only spaces are trimmed from the URL; the target is stored as its absolute path.
  options.url = TrimBlanks(url);
  options.target_file_path = absolute;
  options.result_callback = std::move(result_callback);
  options.progress_callback = std::move(progress_callback);
  options.speed_callback = std::move(speed_callback);
  impl_->entry_handler = std::make_shared<EntryHandler>();
  return impl_->entry_handler->start(&options);
}

}  // namespace tessel
