// The device identifier's hardware sources, read from described machines: adapters, their
// registry ranks and NetBIOS; the four disk probes; the processor brand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ostrel_sdk/src/report/utils/hardware_sources.h"
#include "platform/registry.h"
#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::MachineTest;

// Registry helpers added to MachineTest, whose WriteMachine takes the JSON description of the
// machine that the probes under test read.
class HardwareSourcesTest : public MachineTest {
 protected:
  // MediaSubType and PnpInstanceID of an adapter's Connection key.
  void RankAdapter(const std::string& name, win::DWORD media, const std::string& pnp) {
    // The Connection key sits below the adapter's name inside the network class key, and
    // AdapterRank reads the two values written here from there.
    const std::string path =
        "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + name +
        "\\Connection";
    // Each char is widened on its own, which gives the right UTF-16 text only for ASCII; every
    // name and ID passed in this file is ASCII.
    std::u16string wide(path.begin(), path.end());
    win::HKEY key = nullptr;
    // ASSERT_EQ inside a void helper returns from the helper only; the calling test goes on but is
    // already marked failed.
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, 0,
                                   win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    // The DWORD is stored as its own raw bytes, so the length passed is sizeof media.
    ASSERT_EQ(win::RegSetValueExW(key, u"MediaSubType", 0, win::REG_DWORD,
                                  reinterpret_cast<const win::BYTE*>(&media), sizeof media),
              win::ERROR_SUCCESS);
    std::u16string pnp16(pnp.begin(), pnp.end());
    // The length is in bytes and counts the terminating NUL: "PCI\VEN" has 7 characters, giving (7
    // + 1) * 2 = 16.
    ASSERT_EQ(win::RegSetValueExW(key, u"PnpInstanceID", 0, win::REG_SZ,
                                  reinterpret_cast<const win::BYTE*>(pnp16.c_str()),
                                  static_cast<win::DWORD>((pnp16.size() + 1) * 2)),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
  }
  // A GetMacAddress failure is only recorded, and the six bytes, zero unless the call filled them,
  // are still formatted as lower-case hex.
  std::string Mac() {
    std::uint8_t mac[6] = {};
    EXPECT_TRUE(VKMacID::GetMacAddress(mac));
    return VKMacID::MacToHex(mac);
  }
};

// An adapter MAC that is all zeros or empty counts as unusable, and so does a LANA reported as
// "fail"; with nothing usable left the result is the fixed address.
TEST_F(HardwareSourcesTest, MacWithoutAdaptersOrNetbiosIsTheFixedAddress) {
  struct Case {
    const char* machine;
    const char* mac;
  } cases[] = {
      {R"({"network_adapters": []})", "1a2b3c4d5e6f"},
      {R"({"network_adapters": [{"mac": "00-00-00-00-00-00"}, {"mac": ""}]})", "1a2b3c4d5e6f"},
      {R"({"network_adapters": [{"mac": "000000000000"}], "netbios": ["fail", "00-00-00-00-00-00"]})",
       "1a2b3c4d5e6f"},
      // NetBIOS: from the last LANA listed to the first; a zero address moves on.
      {R"({"network_adapters": [], "netbios": ["0A-0B-0C-0D-0E-0F", "00-00-00-00-00-00"]})",
       "0a0b0c0d0e0f"},
      {R"({"network_adapters": [], "netbios": ["0A-0B-0C-0D-0E-0F", "1F-2E-3D-4C-5B-6A", "fail"]})",
       "1f2e3d4c5b6a"},
      // A zero first adapter is replaced by the next one, whatever its type.
      {R"({"network_adapters": [{"mac": "000000000000"}, {"mac": "AABBCCDDEEFF", "type": 71}]})",
       "aabbccddeeff"},
  };
  // The trace prints the machine's JSON, so a failing case can be told apart from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    WriteMachine(c.machine);
    EXPECT_EQ(Mac(), c.mac);
  }
}

// Order alone does not decide. By AdapterRank below, the wireless adapter (media 2, USB) ranks 1
// and the wired one (media 1, PCI) ranks 0, so the second wins.
TEST_F(HardwareSourcesTest, WiredPciAdapterBeatsAWirelessOneListedFirst) {
  WriteMachine(R"({"network_adapters": [
      {"name": "{WIFI}", "mac": "11-11-11-11-11-11", "type": 71},
      {"name": "{LAN}", "mac": "22-22-22-22-22-22", "type": 6}]})");
  RankAdapter("{WIFI}", 2, "USB\\VID_1");
  RankAdapter("{LAN}", 1, "PCI\\VEN_8086");
  EXPECT_EQ(Mac(), "222222222222");
}

// The first adapter stays unless the later one is not type 71 and has a strictly lower rank. In
// "PPP of rank 1 beats rank 2" the first is media 1 with a ROOT ID (rank 2) and the second is
// media 2 (rank 1), so the second wins. In "equal rank 3 stays", media 9 ranks both at 3.
TEST_F(HardwareSourcesTest, LaterAdapterReplacesOnlyWhenWiredAndStrictlyBetter) {
  struct Case {
    const char* name;
    const char* second_type;
    win::DWORD first_media, second_media;
    const char* first_pnp;
    const char* second_pnp;
    const char* mac;
  } cases[] = {
      {"wireless never replaces", "71", 1, 1, "ROOT\\X", "PCI\\Y", "111111111111"},
      {"two wired PCI: the first", "6", 1, 1, "PCI\\X", "PCI\\Y", "111111111111"},
      {"PPP of rank 1 beats rank 2", "23", 1, 2, "ROOT\\X", "ANY", "222222222222"},
      {"equal rank 3 stays", "6", 9, 9, "PCI\\X", "PCI\\Y", "111111111111"},
      {"lower-case pci is not PCI", "6", 1, 1, "ROOT\\X", "pci\\Y", "111111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second adapter's type is spliced into the JSON unquoted, so it reaches the machine as a
    // number like the first adapter's 6.
    WriteMachine(std::string(R"({"network_adapters": [
        {"name": "{A}", "mac": "111111111111", "type": 6},
        {"name": "{B}", "mac": "222222222222", "type": )") + c.second_type + "}]}");
    RankAdapter("{A}", c.first_media, c.first_pnp);
    RankAdapter("{B}", c.second_media, c.second_pnp);
    EXPECT_EQ(Mac(), c.mac);
  }
}

TEST_F(HardwareSourcesTest, AdapterRankFromItsConnectionKey) {
  WriteMachine(R"({"network_adapters": []})");
  // A name with no Connection key gets rank 3, the same rank as a key whose values earn no better
  // one.
  EXPECT_EQ(VKMacID::AdapterRank("{NONE}"), 3) << "no Network key at all";
  RankAdapter("{P}", 1, "PCI\\VEN");
  RankAdapter("{W}", 2, "USB\\VEN");
  RankAdapter("{U}", 1, "USB\\VEN");
  // Media 7 earns neither better rank, so the PCI ID does not lift it: only media 1 with PCI gives
  // 0, media 2 gives 1 and media 1 without PCI gives 2.
  RankAdapter("{O}", 7, "PCI\\VEN");
  EXPECT_EQ(VKMacID::AdapterRank("{P}"), 0);
  EXPECT_EQ(VKMacID::AdapterRank("{W}"), 1);
  EXPECT_EQ(VKMacID::AdapterRank("{U}"), 2);
  EXPECT_EQ(VKMacID::AdapterRank("{O}"), 3);
  EXPECT_EQ(VKMacID::AdapterRank("{MISSING}"), 3);
}

// Seventeen non-zero adapters is one more than the sixteen in the test name, and then the NetBIOS
// address is reported instead of any adapter's.
TEST_F(HardwareSourcesTest, MoreThanSixteenAdaptersLeaveItToNetbios) {
  std::string machine = R"({"netbios": ["0C-0C-0C-0C-0C-0C"], "network_adapters": [)";
  // The ternary puts a comma before every entry but the first.
  for (int i = 0; i < 17; ++i) machine += std::string(i ? "," : "") + R"({"mac": "AA0000000001"})";
  WriteMachine(machine + "]}");
  EXPECT_EQ(Mac(), "0c0c0c0c0c0c");
}

// GetCpuBrand copies the brand as it stands, leading blanks included; for an empty brand it
// returns false and the stale output is cleared, not kept.
TEST_F(HardwareSourcesTest, CpuBrandFoundOrNot) {
  std::string brand = "stale";
  WriteMachine(R"({"cpu_brand": "  Test CPU @ 3.00GHz"})");
  EXPECT_TRUE(VKMacID::GetCpuBrand(brand));
  EXPECT_EQ(brand, "  Test CPU @ 3.00GHz") << "blanks included";
  WriteMachine(R"({"cpu_brand": ""})");
  EXPECT_FALSE(VKMacID::GetCpuBrand(brand));
  EXPECT_EQ(brand, "");
}

// Each field starts as "unset", so a probe that writes nothing can be told apart from one that
// writes an empty string.
struct Disk {
  std::string serial = "unset", model = "unset", firmware = "unset";
};

// Drive C does not answer SMART, so the probe moves on to drive D, and only the serial's trailing
// blanks are trimmed.
TEST_F(HardwareSourcesTest, SmartProbeReadsTheFirstDiskThatAnswers) {
  WriteMachine(R"({"drives": {"C": {"disk": 0, "smart": false},
      "D": {"disk": 1, "bus": "sata", "serial": "  S3Z1NB0K  ", "model": "Samsung SSD 860",
            "firmware": "RVT01B6Q"}}})");
  Disk d;
  ASSERT_TRUE(VKMacID::DiskIdBySmart(d.serial, d.model, d.firmware));
  EXPECT_EQ(d.serial, "  S3Z1NB0K") << "leading blanks stay, trailing ones go";
  EXPECT_EQ(d.model, "Samsung SSD 860");
  EXPECT_EQ(d.firmware, "RVT01B6Q");
}

TEST_F(HardwareSourcesTest, SmartProbeFailsOnAShortReplyOrAZeroDeviceMap) {
  // A short SMART reply, an IDE device map of 0 and a disk that cannot be opened each make the
  // probe return false and leave every output untouched.
  for (const char* machine : {R"({"drives": {"C": {"disk": 0, "smart": "short"}}})",
                              R"({"drives": {"C": {"disk": 0, "ide_device_map": 0}}})",
                              R"({"drives": {"C": {"disk": 0, "disk_open": "fail"}}})"}) {
    SCOPED_TRACE(machine);
    WriteMachine(machine);
    Disk d;
    EXPECT_FALSE(VKMacID::DiskIdBySmart(d.serial, d.model, d.firmware));
    EXPECT_EQ(d.serial, "unset") << "outputs are set only on success";
  }
  // Bit 4 of the map asks drive 0 for IDENTIFY PACKET DEVICE, which a disk refuses.
  WriteMachine(R"({"drives": {"C": {"disk": 0, "ide_device_map": 17, "smart": true, "serial": "X"}}})");
  Disk d;
  // 17 is 16 + 1, so bit 4 is set; the plain probe fails on this drive, while DiskIdBySmartShared
  // still reads its serial X.
  EXPECT_FALSE(VKMacID::DiskIdBySmart(d.serial, d.model, d.firmware));
  EXPECT_TRUE(VKMacID::DiskIdBySmartShared(d.serial, d.model, d.firmware));
  EXPECT_EQ(d.serial, "X");
}

// Port 3 lists disks 0 and 1 and both answer, so disk 1's fields, read later, overwrite disk 0's.
TEST_F(HardwareSourcesTest, ScsiProbeTriesBothTargetsLaterAnswerWins) {
  WriteMachine(R"({"drives": {"C": {"disk": 0, "smart": true, "serial": "SER0", "model": "M0", "firmware": "F0"},
      "D": {"disk": 1, "smart": true, "serial": "SER1", "model": "M1", "firmware": "F1"}},
      "scsi_ports": {"0": [null], "3": [0, 1]}})");
  Disk d;
  ASSERT_TRUE(VKMacID::DiskIdByScsi(d.serial, d.model, d.firmware));
  EXPECT_EQ(d.serial, "SER1");
  EXPECT_EQ(d.model, "M1");
  EXPECT_EQ(d.firmware, "F1");
  // With no scsi_ports entry in the machine there is no SCSI port to try, and the probe returns
  // false.
  WriteMachine(R"({"drives": {"C": {"disk": 0}}})");
  EXPECT_FALSE(VKMacID::DiskIdByScsi(d.serial, d.model, d.firmware)) << "no SCSI port";
}

TEST_F(HardwareSourcesTest, StorageQueryDecodesHexSerialsAndSkipsUnreadableOnes) {
  // Disk 0's serial starts with no letter or digit and has no 20th character: the probe
  // moves on.
  WriteMachine(R"({"drives": {"C": {"disk": 0, "descriptor_serial": "--.--", "model": "A"},
      "D": {"disk": 1, "descriptor_serial": "5a5931315358", "model": "WDC WD10", "firmware": "01.0"}}})");
  Disk d;
  // Disk 1's descriptor serial is twelve hex digits, which decode to six bytes before the
  // character pairs are swapped.
  ASSERT_TRUE(VKMacID::DiskIdByStorageQuery(d.serial, d.model, d.firmware));
  EXPECT_EQ(d.serial, "YZ11XS") << "hex of ZY11SX, pairs swapped";
  EXPECT_EQ(d.model, "WDC WD10");
  EXPECT_EQ(d.firmware, "01.0");
}

// A descriptor reply with one text at offset 40.
std::vector<std::uint8_t> Reply(const std::string& text, std::size_t size = 2048) {
  // Zero-filled, so a text shorter than size - 40 is followed by a NUL; the copy is capped at size
  // - 40 bytes, so a longer text runs to the end with no NUL.
  std::vector<std::uint8_t> reply(size, 0);
  std::memcpy(reply.data() + 40, text.data(), std::min(text.size(), size - 40));
  return reply;
}

// "414243" decodes to ABC. Swapping exchanges each pair and drops an odd last character, whether
// the text was decoded or taken as it stands ("WD-WCC4N1234567" becomes "DWW-CCN4214365"). Decoded
// bytes that are not printable send the text back undecoded, and a non-printable raw character
// empties it.
TEST(HexSerialText, DecodesSwapsAndTrims) {
  struct Case {
    const char* text;
    bool swap;
    const char* expected;
  } cases[] = {
      {"414243", false, "ABC"},
      {"414243", true, "BA"},  // the odd last character is dropped
      {"4142", true, "BA"},
      {"  4142", false, ""},  // white space counts as 0: the zero byte of "  " ends the text
      {"4142  ", false, "AB"},
      {"WD-WCC4N1234567", false, "WD-WCC4N1234567"},  // not hexadecimal: taken as it stands
      {"WD-WCC4N1234567", true, "DWW-CCN4214365"},
      {"ab\x01" "cd", false, ""},  // a non-printable character empties the text
      {"0141", false, "0141"},  // byte 0x01 is not printable: the text is taken as it stands
      {"  Hitachi  ", false, "Hitachi"},
      {"4", false, ""},  // one odd digit decodes to nothing
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::uint8_t> reply = Reply(c.text);
    // Offset 40 is where Reply placed each text.
    EXPECT_EQ(VKMacID::HexSerialText(reply.data(), reply.size(), 40, c.swap), c.expected);
  }
  const std::vector<std::uint8_t> reply = Reply("4142");
  EXPECT_EQ(VKMacID::HexSerialText(reply.data(), reply.size(), 0, false), "") << "offset 0: absent";
  // A negative offset also gives the empty string.
  EXPECT_EQ(VKMacID::HexSerialText(reply.data(), reply.size(), -4, false), "");
  EXPECT_EQ(VKMacID::HexSerialText(reply.data(), reply.size(), 4096, false), "") << "past the reply";
}

// A 340-byte reply holds only 300 of the 400 Zs, from offset 40 to its end, and the text comes
// back cut to 255 of them.
TEST(HexSerialText, TextRunningToTheEndOfTheReplyIsCutThere) {
  // No NUL before the reply ends, and longer than 255 characters.
  const std::vector<std::uint8_t> reply = Reply(std::string(400, 'Z'), 340);
  const std::string text = VKMacID::HexSerialText(reply.data(), reply.size(), 40, false);
  EXPECT_EQ(text, std::string(255, 'Z'));
}

// The serial is stored from byte 20 with each byte pair exchanged (i ^ 1 maps 0 to 1 and 2 to 3).
// The arguments 10 and 14 are the first and last word read, inclusive: five words, ten characters,
// before trailing blanks are removed.
TEST(IdentifyText, HighByteFirstTrailingBlanksRemoved) {
  std::uint8_t data[512] = {};
  const char serial[] = " 1 2 34   ";  // as stored: each word's first character in its high byte
  for (int i = 0; i < 10; ++i) data[20 + (i ^ 1)] = static_cast<std::uint8_t>(serial[i]);
  EXPECT_EQ(VKMacID::IdentifyText(data, 10, 14), " 1 2 34");
  data[20] = 0;  // a NUL stays in the text
  // Only word 10 is read. Its high byte, the blank, comes first, then the NUL now in data[20].
  EXPECT_EQ(VKMacID::IdentifyText(data, 10, 10), std::string(" \0", 2));
}

}  // namespace
