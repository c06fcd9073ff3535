/*
 * Caps how deeply JSON may nest. It does this by putting DepthBound between nlohmann's SAX parser
 * and the caller's handler. DepthBound counts the open objects and arrays and passes each event
 * through to the inner handler when there is one. SaxParseBounded forwards a real parse this way.
 * ParseBoundedJson first runs a check-only pass with no inner handler, then does the ordinary DOM
 * parse, so a deep text is refused before any value is built.
 */
#include "platform/bounded_json.h"

#include <string>

namespace platform {
namespace {

using Json = nlohmann::json;

// Builds the message shared by the SAX error and the thrown exception; for example, it reads
// "nested deeper than 512 levels".
std::string TooDeep() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

// Counts the open levels and passes every event on; with no inner handler it only checks.
class DepthBound final : public nlohmann::json_sax<Json> {
 public:
  // With a null inner handler every value event just returns true, so only the depth is checked.
  explicit DepthBound(nlohmann::json_sax<Json>* inner) : inner_(inner) {}

  bool too_deep() const { return too_deep_; }

  bool null() override { return inner_ == nullptr || inner_->null(); }
  bool boolean(bool v) override { return inner_ == nullptr || inner_->boolean(v); }
  bool number_integer(number_integer_t v) override { return inner_ == nullptr || inner_->number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return inner_ == nullptr || inner_->number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override {
    return inner_ == nullptr || inner_->number_float(v, s);
  }
  bool string(string_t& v) override { return inner_ == nullptr || inner_->string(v); }
  bool binary(binary_t& v) override { return inner_ == nullptr || inner_->binary(v); }
  // Open runs before the inner handler is called, so a level past the limit never reaches it.
  bool start_object(std::size_t n) override { return Open() && (inner_ == nullptr || inner_->start_object(n)); }
  bool key(string_t& v) override { return inner_ == nullptr || inner_->key(v); }
  bool end_object() override {
    // Matches the increment in Open; the parser sends an end only for a start that was accepted.
    --depth_;
    return inner_ == nullptr || inner_->end_object();
  }
  bool start_array(std::size_t n) override { return Open() && (inner_ == nullptr || inner_->start_array(n)); }
  bool end_array() override {
    --depth_;
    return inner_ == nullptr || inner_->end_array();
  }
  // With no inner handler this returns false, so a syntax error ends the check pass at once.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    return inner_ != nullptr && inner_->parse_error(position, token, e);
  }

 private:
  bool Open() {
    // Levels 1 to 512 pass; the 513th open sets too_deep_ and stops the parse.
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    // Position 0 and an empty token are reported, since the parser's offset is not known here.
    if (inner_ != nullptr) inner_->parse_error(0, "", Json::parse_error::create(101, 0, TooDeep(), nullptr));
    return false;
  }

  nlohmann::json_sax<Json>* inner_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

bool SaxParseBounded(std::string_view text, nlohmann::json_sax<Json>* sax) {
  DepthBound bound(sax);
  return Json::sax_parse(text, &bound);
}

Json ParseBoundedJson(std::string_view text) {
  DepthBound check(nullptr);
  // The check builds nothing; a text that is not JSON is left to the real parse, which
  // throws the error it always threw.
  if (!Json::sax_parse(text, &check) && check.too_deep()) throw Json::parse_error::create(101, 0, TooDeep(), nullptr);
  return Json::parse(text);
}

}  // namespace platform
