// The socket request package, its frame, the whole encoding of an event, and the cut of a
// reply.
#include <gtest/gtest.h>

#include <string>

#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/socket_frame.h"
#include "ostrel_sdk/src/wire/tag_writer.h"
#include "tests/ostrel_sdk/wire_test_util.h"
#include "tests/support/machine_fixture.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::NewBuffer;
using testing::NewWriter;
using testing::Unhex;

// Fixture for the socket frame. Each frame checked here is two length bytes, the 289-byte header
// map, the body's length field, the body, then "0D 0A".
class SocketFrameTest : public korvane::testing::MachineTest {
 protected:
  // The frame around a body of the given bytes, or "" when there is none.
  static std::string FrameOf(const std::string& body_bytes) {
    auto body = NewBuffer(body_bytes);
    SocketRequestPackage* package = MakeSocketRequestPackage(body.get());
    EXPECT_NE(package, nullptr);
    // The package is freed before the frame is read, so the frame does not depend on the package
    // staying alive.
    TagBuffer* frame = FrameSocketPackage(package);
    SocketRequestPackage_free(&package);
    std::string out = frame != nullptr ? Bytes(frame) : std::string();
    TagBuffer_free(&frame);
    return out;
  }
};

// A 512-byte body gives 2 + 289 + 5 + 512 + 2 = 810 bytes. The body field is five bytes because
// 512 needs a two-byte length, 0x0200.
TEST_F(SocketFrameTest, HeaderMapIsFixedAnd289BytesLong) {
  const std::string frame = FrameOf(std::string(512, '\x11'));
  ASSERT_EQ(frame.size(), 810u);
  EXPECT_EQ(Hex(frame.substr(0, 2)), "03 2A");
  EXPECT_EQ(Hex(frame.substr(808)), "0D 0A");
  // The session key's value is 172 bytes. This matches its length prefix "16 AC", which is 0xAC =
  // 172.
  const std::string encrypted(GetSessionKey().encrypted, 172);
  const std::string header =
      Unhex("08 00 07") + Unhex("06 0C") + "sdk_platform" + Unhex("16 01") + "2" + Unhex("06 09") + "encr_type" +
      Unhex("16 07") + "rsapost" + Unhex("06 07") + "version" + Unhex("16 02") + "v2" + Unhex("06 03") + "cmd" +
      Unhex("16 0A") + "request_v2" + Unhex("06 07") + "kvx_key" + Unhex("16 AC") + encrypted + Unhex("06 0B") +
      "zem_version" + Unhex("16 03") + "3.0" + Unhex("06 0D") + "TYPE_COMPRESS" + Unhex("16 01") + "2";
  ASSERT_EQ(header.size(), 289u);
  EXPECT_EQ(frame.substr(2, 289), header);
  EXPECT_EQ(Hex(frame.substr(291, 5)), "1D 00 01 02 00");
  EXPECT_EQ(frame.substr(296, 512), std::string(512, '\x11'));
}

// The body length field is 3, 4, 5 or 7 bytes long. A body of 128 already takes two bytes, and
// 40000 (0x9C40) takes four, so the width follows a signed range.
TEST_F(SocketFrameTest, BodyLengthTakesTheNarrowestInteger) {
  const struct {
    std::size_t body;
    const char* field;
  } kCases[] = {{0, "1D 00 0C"}, {96, "1D 00 00 60"}, {128, "1D 00 01 00 80"}, {40000, "1D 00 02 00 00 9C 40"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const std::string frame = FrameOf(std::string(c.body, 'b'));
    const std::string field = Unhex(c.field);
    ASSERT_EQ(frame.size(), 2 + 289 + field.size() + c.body + 2);
    EXPECT_EQ(Hex(frame.substr(291, field.size())), c.field);
    // The leading two bytes are big-endian and count the whole frame, themselves and the trailing
    // "0D 0A" included.
    const std::size_t declared = (static_cast<std::uint8_t>(frame[0]) << 8) | static_cast<std::uint8_t>(frame[1]);
    EXPECT_EQ(declared, frame.size());
  }
}

TEST_F(SocketFrameTest, PackageTooLongForTheLengthFieldIsRefused) {
  // 289 bytes of header + 7 bytes of body head + body = the package.
  const std::string largest = FrameOf(std::string(kMaxFramedPackage - 289 - 7, 'x'));
  // 65535 (0xFFFF) is the most the two-byte length can declare. One more body byte makes FrameOf
  // return "".
  ASSERT_EQ(largest.size(), 65535u);
  EXPECT_EQ(Hex(largest.substr(0, 2)), "FF FF");
  EXPECT_EQ(FrameOf(std::string(kMaxFramedPackage - 289 - 7 + 1, 'x')), "");
}

TEST_F(SocketFrameTest, EncodeEventPayloadFailsWithoutTouchingThePayload) {
  std::string incompressible;
  // This linear congruential sequence keeps only each state's top byte. That gives 100000 bytes
  // that compression cannot shrink, so the package outgrows a frame.
  std::uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    incompressible += static_cast<char>(x >> 24);
  }
  const struct {
    const char* name;
    std::string code;
    ParamMap params;
  } kCases[] = {
      {"empty code", "", {}},
      {"code that starts with a zero byte", std::string("\0dt", 3), {}},
      {"package longer than a frame holds", "dt_imp", {{"blob", incompressible}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string payload = "previous";
    // On every failure the caller's string keeps its earlier value, "previous".
    EXPECT_FALSE(EncodeEventPayload(c.code, c.params, "0123456789abcdef", payload));
    EXPECT_EQ(payload, "previous");
  }
}

TEST_F(SocketFrameTest, EncodeEventPayloadGivesAFrame) {
  std::string payload = "previous";
  ASSERT_TRUE(EncodeEventPayload("dt_imp", {{"a", "1"}}, "0123456789abcdef", payload));
  ASSERT_GT(payload.size(), 300u);
  // As in the hand-built frames, the big-endian prefix equals the payload's full size.
  EXPECT_EQ(((static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1])), payload.size());
  EXPECT_EQ(Hex(payload.substr(payload.size() - 2)), "0D 0A");
  EXPECT_EQ(payload.substr(2, 3), Unhex("08 00 07"));
  // A rebuilt frame carries the same session key: the header map is byte for byte the same
  // (the body may differ in the event time).
  std::string again;
  ASSERT_TRUE(EncodeEventPayload("dt_imp", {{"a", "1"}}, "0123456789abcdef", again));
  EXPECT_EQ(again.substr(2, 289), payload.substr(2, 289));
  // 2 + 289 - 36 - 172 = 83. The zem_version and TYPE_COMPRESS entries take 18 bytes each, and the
  // key's value ends right before them.
  const std::size_t kvx_value_at = 2 + 289 - 36 - 172;  // the last two entries take 36 bytes
  EXPECT_EQ(payload.substr(kvx_value_at, 172), std::string(GetSessionKey().encrypted, 172));
}

// Builds a reply body with an int32 at tag 0 and a one-entry string map at tag 1. It adds the byte
// list "BODY" at tag 2 only when asked, and always adds a string at tag 3.
std::string ReplyFields(std::int32_t tag0, bool with_body) {
  auto w = NewWriter();
  writeInt32(w.get(), tag0, 0);
  TagMap* map = TagMap_create("string");
  TagMap_add(map, "h", 1, "v", 1);
  writeMap(w.get(), map, 1);
  TagMap_free(&map);
  if (with_body) writeByteList(w.get(), "BODY", 4, 2);
  writeString(w.get(), "t3", 2, 3);
  return Bytes(w.get());
}

// Decoding drops the first two and last two bytes without reading them. A reply that is too short
// or undecodable still gives a package, with tag0 0, an empty map and an empty body.
TEST(DecodeSocketResponsePackage, CutsTwoBytesEachSideAndKeepsDefaults) {
  const struct {
    const char* name;
    std::string reply;
    std::int32_t tag0;
    std::uint32_t map_size;
    const char* body;
  } kCases[] = {
      {"whole reply, ends not examined", Unhex("FF FF") + ReplyFields(7, true) + Unhex("00 00"), 7, 1, "BODY"},
      {"reply without body", Unhex("00 10") + ReplyFields(7, false) + Unhex("0D 0A"), 7, 1, ""},
      {"reply of 3 bytes", Unhex("00 03 00"), 0, 0, ""},
      {"empty reply", "", 0, 0, ""},
      {"garbage", "garbage bytes that decode to nothing", 0, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SocketResponsePackage* package = DecodeSocketResponsePackage(c.reply.data(), c.reply.size());
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->tag0, c.tag0);
    EXPECT_EQ(TagMap_size(package->tag1), c.map_size);
    EXPECT_EQ(Bytes(package->body), c.body);
    SocketResponsePackage_free(&package);
    // Freeing through the pointer's address sets the caller's pointer to null.
    EXPECT_EQ(package, nullptr);
  }
}

}  // namespace
}  // namespace ostrel
