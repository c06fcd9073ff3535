// The messages: the event record and request package bytes, and the way from a reply body
// to the response package.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_sdk/src/report/body_cipher.h"
#include "ostrel_sdk/src/report/event_package.h"
#include "ostrel_sdk/src/wire/event_record.h"
#include "ostrel_sdk/src/wire/reply_envelope.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"
#include "tests/ostrel_sdk/wire_test_util.h"
#include "tests/support/machine_fixture.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::NewBuffer;
using testing::NewWriter;
using testing::ReaderOf;
using testing::Unhex;

// The key is copied into the package byte for byte, as the first test's expected head and the
// decode test's app_key check show.
constexpr char kAppKey[] = "0123456789abcdef";

// Whole seconds since the epoch; the first test multiplies them by 1000 to bound an event time
// given in milliseconds.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds, serializes and frees one event package and returns its bytes, or an empty string, after
// recording a failure, when MakeEventPackage gives null.
std::string Serialized(const std::string& code, const ParamMap& params) {
  RequestPackage* package = MakeEventPackage(code, params, kAppKey);
  EXPECT_NE(package, nullptr);
  if (package == nullptr) return {};
  TagBuffer* bytes = SerializeRequestPackage(package);
  // The free function takes the pointer's address so it can reset it to null, which the next line
  // checks.
  RequestPackage_free(&package);
  EXPECT_EQ(package, nullptr);
  // The bytes are copied out before TagBuffer_free releases the buffer they live in.
  std::string out = Bytes(bytes);
  TagBuffer_free(&bytes);
  return out;
}

// The event time is the only part that changes between runs, so the bytes are compared as four
// fixed pieces around an 8-byte gap.
TEST(EventPackage, EventWithoutParametersHasTheExpectedBytes) {
  const std::int64_t before = NowSeconds() * 1000;
  const std::string bytes = Serialized("dt_imp", {});
  const std::int64_t after = NowSeconds() * 1000;

  const std::string head = Unhex("00 02 16 10") + kAppKey + Unhex("26 00 36 07") + "1.1.2.1" + Unhex("49 00 01");
  const std::string record_start = Unhex("0A 06 00 16 00 26 00 36 06") + "dt_imp" + Unhex("4C 58 0C 6D 00 0C 73");
  const std::string record_end = Unhex("80 01 90 01 A6 00 0B");
  const std::string tail = Unhex("56 00 68 0C 76 00 86 00 96 00 A6 03") + "win";
  // The total size pins the gap between record_start and record_end at exactly 8 bytes, the time
  // field.
  ASSERT_EQ(bytes.size(), head.size() + record_start.size() + 8 + record_end.size() + tail.size());
  EXPECT_EQ(Hex(bytes.substr(0, head.size())), Hex(head));
  EXPECT_EQ(Hex(bytes.substr(head.size(), record_start.size())), Hex(record_start));
  const std::size_t time_at = head.size() + record_start.size();
  EXPECT_EQ(Hex(bytes.substr(time_at + 8, record_end.size())), Hex(record_end));
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - tail.size())), Hex(tail));

  std::int64_t time_ms = 0;
  // The 8 bytes are read big-endian: each step shifts the total left by a byte and ORs in the
  // next, so a field ending in 01 00 after zeros gives 256.
  for (int i = 0; i < 8; ++i) time_ms = (time_ms << 8) | static_cast<std::uint8_t>(bytes[time_at + i]);
  // A multiple of 1000 means whole seconds given in milliseconds. before and after are also whole
  // seconds times 1000, so the bounds hold even when the call falls inside one second.
  EXPECT_EQ(time_ms % 1000, 0);
  EXPECT_GE(time_ms, before);
  EXPECT_LE(time_ms, after);
}

TEST(EventPackage, ParametersGoInAscendingByteOrderOfKeys) {
  // Keys that differ in their last byte only; 0x80 sorts after 0x7F as an unsigned byte.
  ParamMap params;
  // The keys are inserted out of order; the expected bytes still list A, then k\x7f, then k\x80.
  params["k\x80"] = "2";
  params["k\x7f"] = "1";
  // A 300-character value, longer than 255, checks that a long value is written whole in the map
  // with its own length form.
  params["A"] = std::string(300, 'v');
  const std::string bytes = Serialized("ev", params);
  const std::string map = Unhex("58 00 03 06 01 41 17 00 00 01 2C") + std::string(300, 'v') +
                          Unhex("06 02 6B 7F 16 01 31 06 02 6B 80 16 01 32");
  // Searching saves working out where the map starts after the variable-length code; the whole
  // package is printed in hex if it is not found.
  EXPECT_NE(bytes.find(map), std::string::npos) << Hex(bytes);
}

TEST(EventPackage, RequestPackageDecodesBackWithItsEvent) {
  ParamMap params{{"channel", "2000"}, {"text", "\xE4\xB8\xAD"}};
  // Building a std::string with an explicit length of 6 keeps the zero byte and "cut" in the code
  // passed to MakeEventPackage.
  const std::string bytes = Serialized(std::string("dt\0cut", 6), params);

  RequestPackage* package = nullptr;
  ASSERT_EQ(RequestPackage_init(&package), kTagOk);
  auto r = ReaderOf(bytes);
  // readFrom is reached through the header and takes that same header, to be filled, as its first
  // argument.
  ASSERT_EQ(package->header.readFrom(&package->header, r.get()), kTagOk);
  EXPECT_EQ(package->tag0, 2);
  EXPECT_EQ(Bytes(package->app_key), kAppKey);
  EXPECT_EQ(Bytes(package->version), "1.1.2.1");
  EXPECT_EQ(Bytes(package->platform), "win");
  ASSERT_EQ(package->events->count, 1u);

  const std::uint8_t* element;
  std::uint32_t n;
  // Element 0 comes back as encoded bytes and a length; they are copied into a string so a fresh
  // reader can decode the record on its own.
  ASSERT_EQ(TagArray_element(package->events, 0, &element, &n), kTagOk);
  EventRecord* record = nullptr;
  ASSERT_EQ(EventRecord_init(&record), kTagOk);
  auto er = ReaderOf(std::string(reinterpret_cast<const char*>(element), n));
  ASSERT_EQ(readStruct(er.get(), &record->header), kTagOk);
  EXPECT_EQ(Bytes(record->code), "dt");  // up to the first zero byte
  EXPECT_EQ(TagMap_size(record->params), 2u);
  EXPECT_TRUE(record->tag8);
  EXPECT_EQ(record->tag9, 1);
  EventRecord_free(&record);
  RequestPackage_free(&package);
}

// Reply pieces written with the codec's writers, as the collector sends them.
std::string ResponseFields(std::int32_t result, bool with_tag3 = true) {
  // Result goes in tag 0, "ok" in tag 1 and a fixed 64-bit time in tag 2, with an empty tag 3
  // unless left out. The decode cases show a response without tag 3 is rejected.
  auto w = NewWriter();
  writeInt32(w.get(), result, 0);
  writeString(w.get(), "ok", 2, 1);
  writeInt64(w.get(), 1700000000000LL, 2);
  if (with_tag3) writeString(w.get(), "", 0, 3);
  return Bytes(w.get());
}

// The fields are wrapped in 0A and 0B, the same bytes that open and close the event record in the
// first test; a detail without them is rejected.
std::string Detail(const std::string& fields) { return Unhex("0A") + fields + Unhex("0B"); }

// The map head carries tag 0, then the entry count, then each key as a tag-0 string and each value
// as a tag-1 byte list, the layout getDetailAttribute reads.
std::string AttributeMap(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto w = NewWriter();
  writeHead(w.get(), TagType::Map, 0);
  writeInt32(w.get(), static_cast<std::int32_t>(entries.size()), 0);
  for (const auto& [key, value] : entries) {
    writeString(w.get(), key.data(), static_cast<std::uint32_t>(key.size()), 0);
    writeByteList(w.get(), value.data(), static_cast<std::uint32_t>(value.size()), 1);
  }
  return Bytes(w.get());
}

// Fields are written in tag order 1, 3, 4, 5, 6, 7, 8, with the attribute map carried as tag 7's
// byte list. The four leading bytes decode as 0x00010002, and leaving out tag 4 makes a required
// field go missing.
std::string Envelope(const std::string& attributes, bool with_tag4 = true) {
  auto w = NewWriter();
  writeShort(w.get(), 3, 1);
  writeInt32(w.get(), 9, 3);
  if (with_tag4) writeInt32(w.get(), 0, 4);
  writeString(w.get(), "svc", 3, 5);
  writeString(w.get(), "fn", 2, 6);
  writeByteList(w.get(), attributes.data(), static_cast<std::uint32_t>(attributes.size()), 7);
  writeInt32(w.get(), 1, 8);
  return Unhex("00 01 00 02") + Bytes(w.get());
}

TEST(ReplyEnvelope, DecodesFieldsAndAttributeMap) {
  ReplyEnvelope* envelope = nullptr;
  ASSERT_EQ(ReplyEnvelope_init(&envelope), kTagOk);
  // init sets tag1 to 2, so the 3 read after decoding shows the field was really overwritten.
  EXPECT_EQ(envelope->tag1, 2);
  const std::string bytes = Envelope(AttributeMap({{"a", "\x01"}, {"detail", "xyz"}}));
  ASSERT_EQ(ReplyEnvelope_decode(envelope, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size())),
            kTagOk);
  // The four leading bytes are read big-endian: 00 01 00 02 gives 0x00010002.
  EXPECT_EQ(envelope->leading, 0x00010002u);
  EXPECT_EQ(envelope->tag1, 3);
  EXPECT_EQ(envelope->tag3, 9);
  EXPECT_EQ(Bytes(envelope->tag5), "svc");
  EXPECT_EQ(envelope->tag8, 1);
  ASSERT_EQ(TagMap_size(envelope->attributes), 2u);
  const std::uint8_t* detail;
  std::uint32_t n;
  ASSERT_EQ(getDetailAttribute(envelope->attributes, &detail, &n), kTagOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail), n), "xyz");
  ReplyEnvelope_free(&envelope);
  // ReplyEnvelope_free also resets the caller's pointer to null.
  EXPECT_EQ(envelope, nullptr);
}

// A failing field ends decoding before the leading number is stored; a failing attribute
// map does not.
TEST(ReplyEnvelope, FailureCodesAndWhatTheyLeave) {
  // When tag 7's bytes start with some field other than a map, decoding succeeds as if there were
  // no map, with kTagOk and the leading number kept.
  const struct {
    const char* name;
    std::string bytes;
    int code;
    std::uint32_t leading;
  } kCases[] = {
      {"shorter than 4 bytes", Unhex("00 01 02"), kTagDecodeError, 0},
      {"required tag 4 missing", Envelope(AttributeMap({}), false), kTagDecodeError, 0},
      {"attribute map with negative count", Envelope(Unhex("08 00 FF")), kTagDecodeError, 0x00010002u},
      {"attribute map of the wrong type", Envelope(Unhex("09 0C")), kTagDecodeError, 0x00010002u},
      {"attribute value not a byte list", Envelope(Unhex("08 00 01 06 01 61 16 01 62")), kTagDecodeError,
       0x00010002u},
      {"no attribute map at all", Envelope(Unhex("12 00 05")), kTagOk, 0x00010002u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReplyEnvelope* envelope = nullptr;
    ASSERT_EQ(ReplyEnvelope_init(&envelope), kTagOk);
    EXPECT_EQ(ReplyEnvelope_decode(envelope, reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                   static_cast<std::uint32_t>(c.bytes.size())),
              c.code);
    // leading is checked after a failure too, since the envelope keeps whatever decoding stored
    // before the error.
    EXPECT_EQ(envelope->leading, c.leading);
    ReplyEnvelope_free(&envelope);
  }
}

// "details" (7 bytes) and "detai" (5 bytes) are both passed over; only the later entry whose key
// is exactly "detail" is returned.
TEST(ReplyEnvelope, DetailKeyMustBeExactlySixBytes) {
  TagMap* map = TagMap_create("map<string,list<char>>");
  const std::uint8_t* v;
  std::uint32_t n;
  // An empty map gives kTagAbsent, the same code as a map with no matching key.
  EXPECT_EQ(getDetailAttribute(map, &v, &n), kTagAbsent);
  TagMap_add(map, "details", 7, "first", 5);
  TagMap_add(map, "detai", 5, "short", 5);
  EXPECT_EQ(getDetailAttribute(map, &v, &n), kTagAbsent);
  TagMap_add(map, "detail", 6, "second", 6);
  ASSERT_EQ(getDetailAttribute(map, &v, &n), kTagOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v), n), "second");
  TagMap_free(&map);
}

// A reply body as the collector sends it: the envelope gzipped and encrypted under the
// process's session key, which EncryptBody does.
OwnedTagBuffer ReplyBody(const std::string& envelope) {
  // A null from EncryptBody is handed on as is and caught by the caller's ASSERT_NE.
  auto plain = NewBuffer(envelope);
  return OwnedTagBuffer(EncryptBody(plain.get()));
}

// The session key draws its random bytes from a machine: one per test.
class DecodeResponseBodyTest : public korvane::testing::MachineTest {};

// The cases fail at successive steps: the envelope itself, the attribute map, the detail key, the
// nested structure and tag 3 of the response. Any failure gives null, while a success carries the
// result together with tags 1 and 2.
TEST_F(DecodeResponseBodyTest, YieldsTheResultOrNothing) {
  const struct {
    const char* name;
    std::string envelope;
    bool decodes;
    std::int32_t result;
  } kCases[] = {
      {"result 0", Envelope(AttributeMap({{"detail", Detail(ResponseFields(0))}})), true, 0},
      {"result -1", Envelope(AttributeMap({{"detail", Detail(ResponseFields(-1))}})), true, -1},
      {"result 1 after a longer key", Envelope(AttributeMap({{"detailed", "x"}, {"detail", Detail(ResponseFields(1))}})),
       true, 1},
      {"large result", Envelope(AttributeMap({{"detail", Detail(ResponseFields(70000))}})), true, 70000},
      {"no detail attribute", Envelope(AttributeMap({{"other", Detail(ResponseFields(0))}})), false, 0},
      {"no attribute map", Envelope(""), false, 0},
      {"response without tag 3", Envelope(AttributeMap({{"detail", Detail(ResponseFields(0, false))}})), false, 0},
      {"detail not a nested message", Envelope(AttributeMap({{"detail", ResponseFields(0)}})), false, 0},
      {"envelope of 3 bytes", Unhex("00 00 00"), false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto body = ReplyBody(c.envelope);
    ASSERT_NE(body, nullptr);
    // ResponsePackage_free is called in the failing cases too, with the null pointer that
    // DecodeResponseBody returned.
    ResponsePackage* response = DecodeResponseBody(body.get());
    ASSERT_EQ(response != nullptr, c.decodes);
    if (response != nullptr) {
      EXPECT_EQ(response->result, c.result);
      EXPECT_EQ(Bytes(response->tag1), "ok");
      EXPECT_EQ(response->tag2, 1700000000000LL);
    }
    ResponsePackage_free(&response);
  }
}

// Neither 17 bytes nor 32 arbitrary bytes that EncryptBody did not produce decode to an envelope,
// so both give null.
TEST_F(DecodeResponseBodyTest, BodyThatIsNotEncryptedGivesNothing) {
  const struct {
    const char* name;
    std::string body;
  } kCases[] = {
      {"not whole blocks", std::string(17, 'x')},
      {"random blocks", Unhex("00112233445566778899AABBCCDDEEFF0102030405060708090A0B0C0D0E0F10")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto body = NewBuffer(c.body);
    EXPECT_EQ(DecodeResponseBody(body.get()), nullptr);
  }
}

}  // namespace
}  // namespace ostrel
