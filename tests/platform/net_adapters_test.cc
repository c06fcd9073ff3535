#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net_adapters.h"
#include "platform/system.h"
#include "tests/support/machine_fixture.h"

namespace {

class NetAdaptersTest : public korvane::testing::MachineTest {
 protected:
  static std::string Hex(const win::BYTE* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(digits[bytes[i] >> 4]);
      out.push_back(digits[bytes[i] & 15]);
    }
    return out;
  }
};

TEST_F(NetAdaptersTest, DescribedAdaptersAsALinkedList) {
  WriteMachine(R"({"network_adapters": [
      {"name": "{AAA}", "description": "Wi-Fi", "mac": "00:11:22:33:44:55", "type": 71},
      {"name": "{BBB}", "mac": "66-77-88-99-AA-BB"},
      {"mac": ""}]})");
  win::IP_ADAPTER_INFO buf[16];
  win::ULONG size = sizeof buf;
  ASSERT_EQ(win::GetAdaptersInfo(buf, &size), win::ERROR_SUCCESS);
  struct Row {
    const char* name;
    const char* description;
    const char* mac;
    win::UINT type;
    win::DWORD index;
  };
  const Row rows[] = {
      {"{AAA}", "Wi-Fi", "001122334455", 71, 1},
      {"{BBB}", "{BBB}", "66778899aabb", 6, 2},
      {"{adapter-2}", "{adapter-2}", "", 6, 3},
  };
  const win::IP_ADAPTER_INFO* a = buf;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->AdapterName, r.name);
    EXPECT_STREQ(a->Description, r.description);
    EXPECT_EQ(Hex(a->Address, a->AddressLength), r.mac);
    EXPECT_EQ(a->Type, r.type);
    EXPECT_EQ(a->Index, r.index);
    EXPECT_STREQ(a->IpAddressList.IpAddress.String, "0.0.0.0");
    a = a->Next;
  }
  EXPECT_EQ(a, nullptr);
}

TEST_F(NetAdaptersTest, BufferTooSmallOrNoAdapters) {
  std::string many = R"({"network_adapters": [)";
  for (int i = 0; i < 17; ++i) many += std::string(i ? "," : "") + R"({"mac": "020000000001"})";
  WriteMachine(many + "]}");
  win::IP_ADAPTER_INFO buf[16];
  win::ULONG size = sizeof buf;
  ASSERT_EQ(size, 11264u);
  EXPECT_EQ(win::GetAdaptersInfo(buf, &size), win::ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 17u * sizeof(win::IP_ADAPTER_INFO));
  EXPECT_EQ(win::GetAdaptersInfo(buf, nullptr), win::ERROR_INVALID_PARAMETER);

  WriteMachine(R"({"network_adapters": []})");
  size = sizeof buf;
  EXPECT_EQ(win::GetAdaptersInfo(buf, &size), win::ERROR_NO_DATA);
}

TEST_F(NetAdaptersTest, ReachedThroughTheSystemLibrary) {
  WriteMachine(R"({"network_adapters": [{"mac": "0A0B0C0D0E0F"}]})");
  using GetAdaptersInfoFn = win::ULONG (*)(win::IP_ADAPTER_INFO*, win::ULONG*);
  char16_t dir[260];
  win::GetSystemDirectoryW(dir, 260);
  win::HMODULE lib = win::LoadLibraryW(std::u16string(dir) + u"\\iphlpapi.dll");
  ASSERT_NE(lib, nullptr);
  auto get = reinterpret_cast<GetAdaptersInfoFn>(win::GetProcAddress(lib, "GetAdaptersInfo"));
  ASSERT_NE(get, nullptr);
  win::IP_ADAPTER_INFO info[1];
  win::ULONG size = sizeof info;
  ASSERT_EQ(get(info, &size), win::ERROR_SUCCESS);
  EXPECT_EQ(Hex(info[0].Address, 6), "0a0b0c0d0e0f");
  win::FreeLibrary(lib);
}

TEST_F(NetAdaptersTest, NetbiosLanasFromTheDescription) {
  win::NCB ncb{};
  ncb.ncb_command = win::NCBENUM;
  EXPECT_EQ(win::Netbios(&ncb), win::NRC_ENVNOTDEF) << "no NetBIOS without a description";

  WriteMachine(R"({"netbios": ["00-AA-BB-CC-DD-EE", "fail"]})");
  win::LANA_ENUM lanas{};
  ncb = win::NCB{};
  ncb.ncb_command = win::NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<win::UCHAR*>(&lanas);
  ncb.ncb_length = sizeof lanas;
  ASSERT_EQ(win::Netbios(&ncb), win::NRC_GOODRET);
  ASSERT_EQ(lanas.length, 2);
  EXPECT_EQ(ncb.ncb_retcode, win::NRC_GOODRET);

  struct Case {
    win::UCHAR command;
    win::UCHAR lana;
    bool local_name;
    win::WORD length;
    win::UCHAR code;
  };
  const Case cases[] = {
      {win::NCBRESET, 0, false, 0, win::NRC_GOODRET},  {win::NCBRESET, 1, false, 0, win::NRC_SYSERR},
      {win::NCBRESET, 2, false, 0, win::NRC_BRIDGE},   {win::NCBASTAT, 0, true, 600, win::NRC_GOODRET},
      {win::NCBASTAT, 0, true, 59, win::NRC_BUFLEN},   {win::NCBASTAT, 0, false, 600, win::NRC_ILLCMD},
      {win::NCBASTAT, 1, true, 600, win::NRC_SYSERR},  {0x10, 0, false, 0, win::NRC_ILLCMD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " lana " << int(c.lana) << " length " << c.length);
    std::vector<win::UCHAR> buffer(600, 0);
    ncb = win::NCB{};
    ncb.ncb_command = c.command;
    ncb.ncb_lana_num = c.lana;
    ncb.ncb_buffer = buffer.data();
    ncb.ncb_length = c.length;
    if (c.local_name) ncb.ncb_callname[0] = '*';
    EXPECT_EQ(win::Netbios(&ncb), c.code);
    EXPECT_EQ(ncb.ncb_retcode, c.code);
    if (c.command == win::NCBASTAT && c.code == win::NRC_GOODRET) {
      EXPECT_EQ(Hex(buffer.data(), 6), "00aabbccddee");
    }
  }
}

TEST_F(NetAdaptersTest, RealHostListAnswers) {
  win::IP_ADAPTER_INFO buf[16];
  win::ULONG size = sizeof buf;
  win::ULONG result = win::GetAdaptersInfo(buf, &size);
  EXPECT_TRUE(result == win::ERROR_SUCCESS || result == win::ERROR_NO_DATA || result == win::ERROR_BUFFER_OVERFLOW)
      << result;
  if (result == win::ERROR_SUCCESS) {
    for (const win::IP_ADAPTER_INFO* a = buf; a != nullptr; a = a->Next) {
      EXPECT_NE(std::string(a->AdapterName), "lo") << "loopback is not listed";
      EXPECT_LE(a->AddressLength, win::MAX_ADAPTER_ADDRESS_LENGTH);
    }
  }
}

}  // namespace
