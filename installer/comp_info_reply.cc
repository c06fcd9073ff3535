// The component-info reply, read in one pass; see installer/comp_info_reply.h.
#include "installer/comp_info_reply.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "installer/component_name.h"
#include "platform/bounded_json.h"

namespace {

using nlohmann::json;

// An element does not have the shape the flow reads.
struct ShapeError {};

// A reply number as an integer of the given width: floating values truncated, the rest
// wrapped as integers wrap.
template <typename T>
T WholeNumber(const json& v) {
  if (v.is_number_float()) {
    double whole = std::trunc(v.get<double>());
    constexpr double kHalf = 9223372036854775808.0;  // 2^63
    // Within 64-bit signed range the value converts exactly (-1.0 stays -1); only beyond it
    // are the low 64 bits taken, where fmod and the sums below are exact.
    if (whole >= -kHalf && whole < kHalf) return static_cast<T>(static_cast<std::int64_t>(whole));
    double low = std::fmod(whole, 2 * kHalf);
    if (low < 0) low += 2 * kHalf;
    return static_cast<T>(low >= kHalf ? static_cast<std::uint64_t>(low - kHalf) + (1ULL << 63)
                                       : static_cast<std::uint64_t>(low));
  }
  if (v.is_number_unsigned()) return static_cast<T>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<T>(v.get<std::int64_t>());
  throw ShapeError{};
}

const json& Member(const json& object, const char* key) {
  if (!object.is_object()) throw ShapeError{};
  auto it = object.find(key);
  if (it == object.end()) throw ShapeError{};
  return *it;
}

std::string Text(const json& object, const char* key) {
  const json& v = Member(object, key);
  if (!v.is_string()) throw ShapeError{};
  return v.get<std::string>();
}

// The members of an element that the flow reads; ReadComponent says what each must be.
bool IsReadMember(const std::string& key) {
  return key == "type" || key == "name" || key == "url" || key == "size" || key == "md5" || key == "version";
}

Install::CompStruct ReadComponent(const json& element) {
  Install::CompStruct comp;
  const json& type = Member(element, "type");
  comp.type = type.is_boolean() ? (type.get<bool>() ? 1 : 0) : WholeNumber<std::int32_t>(type);
  comp.name = Text(element, "name");
  comp.url = Text(element, "url");
  const json& size = Member(element, "size");
  if (size.is_boolean()) throw ShapeError{};
  comp.size = WholeNumber<std::uint64_t>(size);
  comp.md5 = Text(element, "md5");
  comp.version = Text(element, "version");
  if (!IsPlainComponentName(comp.name)) throw ShapeError{};
  return comp;
}

// Where a value sits in the reply, which decides what of it is kept.
enum class Role {
  kRoot,        // the whole reply
  kCode,        // "code"
  kData,        // "data"
  kVersion,     // "data"."version"
  kComponents,  // "data"."components"
  kElement,     // an element of the list
  kField,       // a member of an element that the flow reads
  kIgnored,     // anything else
};

// Takes the parser's events and keeps what the flow reads. Every value of those places is
// kept as the parsed document would hold it, except that an object or array there that the
// flow only tests for its kind is kept empty. Each element is read as soon as it ends; after
// the first that is refused, no more are kept. A key given again replaces what its earlier
// value left, as it does in a parsed document.
class ReplyReader final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return Scalar(nullptr); }
  bool boolean(bool v) override { return Scalar(v); }
  bool number_integer(number_integer_t v) override { return Scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(v); }
  bool string(string_t& v) override { return Scalar(std::move(v)); }
  bool binary(binary_t&) override { return true; }  // not in JSON text
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    if (skipped_ == 0) open_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The reply once the whole text has parsed.
  CompInfoReply Result() {
    CompInfoReply out;
    out.outcome = CompInfoReply::Outcome::kDataError;
    if (!root_object_ || !code_ || !code_->is_number() || *code_ != 0) return out;
    if (!data_.object || !data_.version || !data_.version->is_string()) return out;
    out.version = data_.version->get<std::string>();
    List& list = data_.list;
    if (!list.array || list.count == 0 || list.refused) return out;
    std::vector<std::string> names;
    names.reserve(list.components.size());
    std::uint64_t total = 0;
    for (const Install::CompStruct& comp : list.components) {
      total += comp.size;
      names.push_back(comp.name);
    }
    // Two entries of one name would download into one archive and install one twice.
    if (RepeatsAComponentName(names)) return out;
    out.components = std::move(list.components);
    out.total = total;
    out.outcome = CompInfoReply::Outcome::kTaken;
    return out;
  }

 private:
  struct List {
    bool array = false;
    std::size_t count = 0;
    bool refused = false;  // an element is not a component
    std::vector<Install::CompStruct> components;
  };
  struct Data {
    bool object = false;
    std::optional<json> version;
    List list;
  };
  // An object or array on the way to what is kept, and its current key.
  struct Frame {
    Role role;
    std::string key;
  };

  Role NextRole() const {
    if (open_.empty()) return Role::kRoot;
    const Frame& top = open_.back();
    switch (top.role) {
      case Role::kRoot:
        return top.key == "code" ? Role::kCode : top.key == "data" ? Role::kData : Role::kIgnored;
      case Role::kData:
        return top.key == "version" ? Role::kVersion : top.key == "components" ? Role::kComponents : Role::kIgnored;
      case Role::kComponents:
        return Role::kElement;
      case Role::kElement:
        return IsReadMember(top.key) ? Role::kField : Role::kIgnored;
      default:
        return Role::kIgnored;
    }
  }

  void Refuse(List& list) {
    list.refused = true;
    list.components = {};
  }

  // A scalar, or an object or array kept empty.
  void Take(Role role, json value) {
    switch (role) {
      case Role::kCode:
        code_ = std::move(value);
        break;
      case Role::kData:
        data_ = Data{};
        break;
      case Role::kVersion:
        data_.version = std::move(value);
        break;
      case Role::kComponents:
        data_.list = List{};
        break;
      case Role::kElement:
        ++data_.list.count;
        Refuse(data_.list);
        break;
      case Role::kField:
        element_[open_.back().key] = std::move(value);
        break;
      case Role::kRoot:
      case Role::kIgnored:
        break;
    }
  }

  template <typename V>
  bool Scalar(V&& v) {
    if (skipped_ == 0) Take(NextRole(), json(std::forward<V>(v)));
    return true;
  }

  bool Open(bool array) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    const Role role = NextRole();
    bool keep = false;
    switch (role) {
      case Role::kRoot:
        root_object_ = keep = !array;
        break;
      case Role::kData:
        data_ = Data{};
        data_.object = keep = !array;
        break;
      case Role::kComponents:
        data_.list = List{};
        data_.list.array = keep = array;
        break;
      case Role::kElement:
        ++data_.list.count;
        if (array) Refuse(data_.list);
        keep = !array && !data_.list.refused;
        if (keep) element_ = json::object();
        break;
      case Role::kCode:
      case Role::kVersion:
      case Role::kField:
        Take(role, array ? json::array() : json::object());
        break;
      case Role::kIgnored:
        break;
    }
    if (keep) {
      open_.push_back(Frame{role, {}});
    } else {
      skipped_ = 1;
    }
    return true;
  }

  bool Close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    const Role role = open_.back().role;
    open_.pop_back();
    if (role == Role::kElement) {
      try {
        data_.list.components.push_back(ReadComponent(element_));
      } catch (const ShapeError&) {
        Refuse(data_.list);
      } catch (const json::exception&) {
        Refuse(data_.list);
      }
      element_ = json();
    }
    return true;
  }

  std::vector<Frame> open_;     // at most four: the reply, "data", the list, an element
  std::size_t skipped_ = 0;     // levels open inside a value that is not kept
  bool root_object_ = false;
  std::optional<json> code_;
  Data data_;
  json element_;
};

}  // namespace

CompInfoReply ReadCompInfoReply(std::string_view body) {
  ReplyReader reader;
  if (!platform::SaxParseBounded(body, &reader)) return CompInfoReply{};
  return reader.Result();
}
