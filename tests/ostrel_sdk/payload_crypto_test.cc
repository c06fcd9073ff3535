// Compression, AES, the session key and its RSA-wrapped form, checked against OpenSSL's own
// AES, RSA and zlib as independent references.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_sdk/src/report/aes128.h"
#include "ostrel_sdk/src/report/body_cipher.h"
#include "ostrel_sdk/src/report/gzip.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/wire_settings.h"
#include "tests/ostrel_sdk/wire_test_util.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::NewBuffer;
using testing::Unhex;

// AES-128-CBC without padding by OpenSSL.
std::string OpensslCbc(const std::string& key, const std::string& data, bool encrypt) {
  // Both the key and the initialisation vector are the 16 key bytes, matching the library's body
  // cipher. With padding off, the data must be a whole number of 16-byte blocks; the output gets
  // one spare block of room.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, k, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(data.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  // The output is cut to what Update and Final together wrote. For 48 bytes of input, n + m is 48.
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// gzip of the data with the settings the library uses, by zlib directly.
std::string ZlibGzip(const std::string& data) {
  z_stream zs{};
  // A window of 31 is 15 plus 16, which tells zlib to write a gzip header and trailer rather than
  // a zlib one. Level, memory level 8 and strategy are zlib's defaults, which the library's own
  // streams are compared against byte for byte.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus slack lets a single deflate call with Z_FINISH write the whole stream, so no
  // output loop is needed.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // total_out is the number of bytes written, so the spare room is dropped.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string ReadFileText(const std::string& path) {
  // A path that cannot be opened yields an empty text.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// RSA PKCS#1 v1.5 decryption of a Base64 text with the test collector's private key.
std::string RsaDecrypt(const std::string& base64) {
  std::string cipher(base64.size(), '\0');
  // EVP_DecodeBlock decodes padding characters as zero bytes and counts them in n, so the length
  // is corrected below.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (n < 0) return "<bad base64>";
  // One byte is removed per trailing '='. For example, "Zg==" decodes to n = 3 and keeps 3 - 2 = 1
  // byte. A 172-character text ending in one '=' keeps 129 - 1 = 128 bytes.
  cipher.resize(static_cast<std::size_t>(n) - (base64.size() >= 2 && base64[base64.size() - 2] == '=' ? 2
                                               : !base64.empty() && base64.back() == '=' ? 1 : 0));
  const std::string pem = ReadFileText(korvane::testing::Collector::KeyPath());
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // 512 bytes holds the plain text of any RSA key up to 4096 bits. size goes in as the room
  // available and comes back as the length produced.
  std::string plain(512, '\0');
  std::size_t size = plain.size();
  const bool ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &size,
                                   reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return "<cannot decrypt>";
  plain.resize(size);
  return plain;
}

// Every test that makes the session key gets a machine of its own (random bytes come from it).
class SessionKeyUser : public korvane::testing::MachineTest {};

TEST(Aes128, MatchesTheStandardsExampleVector) {
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f");
  std::string block = Unhex("00112233445566778899aabbccddeeff");
  AesContext aes;
  AesExpandKey(&aes, reinterpret_cast<const std::uint8_t*>(key.data()));
  // AES-128 has 11 round keys of 16 bytes each, so offset 160 holds the last one: 10 rounds times
  // 16 bytes.
  EXPECT_EQ(Hex(aes.round_keys + 160, 16), Hex(Unhex("13111d7fe3944a17f307a78b4d2b30c5")));
  AesEncryptBlock(&aes, reinterpret_cast<std::uint8_t*>(block.data()));
  EXPECT_EQ(Hex(block), Hex(Unhex("69c4e0d86a7b0430d8cdb78070b4c55a")));
  // Decrypting with the same expanded key must give back the original block, which checks the
  // inverse round keys.
  AesDecryptBlock(&aes, reinterpret_cast<std::uint8_t*>(block.data()));
  EXPECT_EQ(Hex(block), Hex(Unhex("00112233445566778899aabbccddeeff")));
}

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  const struct {
    std::string in;
    const char* out;
  } kCases[] = {
      {"", ""},       {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()), c.out);
  }
  const std::string block(128, '\x5A');
  const std::string text = Base64Encode(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
  // 128 bytes are 42 whole groups plus 2 bytes, so the text is 43 * 4 = 172 characters. That is
  // also the length of a Base64-encoded 1024-bit RSA block.
  EXPECT_EQ(text.size(), 172u);
  // The last two bytes 0x5A 0x5A encode to "Wlo" followed by one '='.
  EXPECT_EQ(text.substr(168), "Wlo=");
}

TEST(Gzip, RoundTripsAcrossOutputChunks) {
  std::string big;
  // The loop builds a few hundred KB of digits, enough to need several output chunks in both
  // directions.
  for (int i = 0; i < 40000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  for (const std::string& data : {std::string(), std::string("a"), big}) {
    SCOPED_TRACE(data.size());
    auto in = NewBuffer(data);
    auto packed = NewBuffer();
    // GzipCompress reports success as 1 while GzipDecompress reports it as 0; each assertion uses
    // its own function's code.
    ASSERT_EQ(GzipCompress(in.get(), packed.get()), 1);
    // Every gzip stream begins with the magic bytes 1F 8B, even for empty input.
    EXPECT_EQ(Hex(Bytes(packed.get()).substr(0, 2)), "1F 8B");
    auto out = NewBuffer();
    ASSERT_EQ(GzipDecompress(packed.get(), out.get()), 0);
    EXPECT_EQ(Bytes(out.get()), data);
  }
}

// Each thread reuses one deflate stream: whatever it compressed before (a large body, an
// empty one) must not leak into the next output, which must match a fresh stream's bytes.
TEST(Gzip, ReusedStreamMatchesAFreshStreamOnEveryThread) {
  std::string big;
  for (int i = 0; i < 40000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  const std::vector<std::string> inputs = {
      big, "a", std::string(), std::string(300, 'e'), big.substr(0, 1000) + "tail", std::string(70000, '\0'), "a"};
  std::vector<std::string> fresh;
  // The reference bytes come from a new zlib stream per input, made once before any thread runs.
  for (const std::string& data : inputs) fresh.push_back(ZlibGzip(data));
  // For each input, only the first problem found is recorded: a failed compress, bytes unlike the
  // reference, or a round trip that does not restore the input.
  auto compress_all = [&](int rounds, std::vector<std::string>* faults) {
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto in = NewBuffer(inputs[i]);
        auto packed = NewBuffer();
        auto out = NewBuffer();
        if (GzipCompress(in.get(), packed.get()) != 1) {
          faults->push_back("compress failed on input " + std::to_string(i));
        } else if (Bytes(packed.get()) != fresh[i]) {
          faults->push_back("bytes differ from a fresh stream on input " + std::to_string(i));
        } else if (GzipDecompress(packed.get(), out.get()) != 0 || Bytes(out.get()) != inputs[i]) {
          faults->push_back("does not inflate back on input " + std::to_string(i));
        }
      }
    }
  };
  std::vector<std::string> main_faults;
  compress_all(4, &main_faults);
  EXPECT_TRUE(main_faults.empty()) << main_faults.front();

  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> faults(kThreads);
  std::vector<std::thread> threads;
  // Each thread appends only to its own fault list, so the lists need no lock.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(compress_all, 3, &faults[t]);
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(faults[t].empty()) << faults[t].front();
  }
}

TEST(Gzip, DecompressionEdges) {
  const std::string data(5000, 'k');
  const std::string packed = ZlibGzip(data);
  // 4 << 20 is 4194304 bytes, the largest output that still inflates.
  const std::string four_mib(4u << 20, '\0');
  const struct {
    const char* name;
    std::string input;
    int code;
    std::string output;
  } kCases[] = {
      {"trailing padding is ignored", packed + std::string(7, '\x07'), 0, data},
      {"empty input is empty output", "", 0, ""},
      {"a stream cut short keeps what it produced", packed.substr(0, packed.size() - 8), 0, data},
      {"not gzip", "plain text, not a gzip stream", -1, ""},
      {"inflating to exactly 4 MiB", ZlibGzip(four_mib), 0, four_mib},
      {"a few KiB inflating past 4 MiB (a bomb)", ZlibGzip(four_mib + "x"), -1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto in = NewBuffer(c.input);
    auto out = NewBuffer();
    EXPECT_EQ(GzipDecompress(in.get(), out.get()), c.code);
    if (c.code == 0) {
      EXPECT_TRUE(Bytes(out.get()) == c.output);
    } else {
      EXPECT_LE(out->length, 4u << 20);
    }
  }
  EXPECT_EQ(GzipCompress(nullptr, NewBuffer().get()), -1);
  EXPECT_EQ(GzipDecompress(NewBuffer().get(), nullptr), -1);
}

TEST_F(SessionKeyUser, EncryptBodyIsGzipPaddedAndCbcEncryptedUnderTheSessionKey) {
  // The session key's 16 hexadecimal characters are used as the raw AES key bytes.
  const std::string key(GetSessionKey().key, 16);
  std::string data;
  // Byte values run from 0 to 250 in a scattered order, so the input is not trivially
  // compressible.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 131 % 251);
  auto in = NewBuffer(data);
  TagBuffer* body = EncryptBody(in.get());
  ASSERT_NE(body, nullptr);
  const std::string plain = OpensslCbc(key, Bytes(body), false);
  const std::string gz = ZlibGzip(data);
  // Padding always adds 1 to 16 bytes, each holding the pad length. For example, a 37-byte gzip
  // stream pads to 48 with eleven bytes of value 11.
  const std::size_t padded = gz.size() / 16 * 16 + 16;
  ASSERT_EQ(plain.size(), padded);
  EXPECT_EQ(Hex(plain.substr(0, gz.size())), Hex(gz));
  EXPECT_EQ(plain.substr(gz.size()), std::string(padded - gz.size(), static_cast<char>(padded - gz.size())));

  // Key and initialisation vector are both the key text, so the same input encrypts alike.
  TagBuffer* again = EncryptBody(in.get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Bytes(again), Bytes(body));
  // DecryptBody undoes both steps, decrypting and then inflating, and gives back the original
  // data.
  TagBuffer* back = DecryptBody(body);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Bytes(back), data);
  TagBuffer_free(&body);
  TagBuffer_free(&again);
  TagBuffer_free(&back);
  EXPECT_EQ(EncryptBody(nullptr), nullptr);
}

TEST_F(SessionKeyUser, EncryptBodyPadsOneToSixteenBytes) {
  // Find inputs whose gzip stream is 32 and 33 bytes long.
  for (std::size_t want : {32u, 33u}) {
    SCOPED_TRACE(want);
    std::string input;
    // Input grows one letter at a time until its gzip stream has the wanted length, with at most
    // 64 tries. The assertion below stops the test if none is found.
    for (int k = 0; k < 64 && ZlibGzip(input).size() != want; ++k) input += static_cast<char>('a' + k % 26);
    ASSERT_EQ(ZlibGzip(input).size(), want);
    auto in = NewBuffer(input);
    TagBuffer* body = EncryptBody(in.get());
    ASSERT_NE(body, nullptr);
    // 32 bytes gain a whole block of sixteen 16s, and 33 bytes gain fifteen 15s. Both come to 48.
    EXPECT_EQ(body->length, 48u);
    const std::string plain = OpensslCbc(std::string(GetSessionKey().key, 16), Bytes(body), false);
    EXPECT_EQ(plain.substr(want), std::string(48 - want, static_cast<char>(48 - want)));
    TagBuffer_free(&body);
  }
}

TEST_F(SessionKeyUser, DecryptBodyRefusesOtherKeysAndPartialBlocks) {
  const std::string gz = ZlibGzip("reply");
  // The reply is padded by hand in the library's scheme, so OpenSSL can encrypt it without
  // padding.
  const std::string padded = gz + std::string(16 - gz.size() % 16, static_cast<char>(16 - gz.size() % 16));
  const struct {
    const char* name;
    std::string body;
    bool decrypts;
  } kCases[] = {
      {"the session key", OpensslCbc(std::string(GetSessionKey().key, 16), padded, true), true},
      {"another key", OpensslCbc("0000000000000000", padded, true), false},
      {"a partial last block", OpensslCbc(std::string(GetSessionKey().key, 16), padded, true) + "abc", false},
      {"an empty body", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto body = NewBuffer(c.body);
    TagBuffer* plain = DecryptBody(body.get());
    EXPECT_EQ(plain != nullptr, c.decrypts);
    if (plain != nullptr && !c.body.empty()) {
      EXPECT_EQ(Bytes(plain), "reply");
    }
    if (plain != nullptr && c.body.empty()) {
      EXPECT_EQ(plain->length, 0u);
    }
    TagBuffer_free(&plain);
  }
}

TEST(SessionKeySettings, DefaultPairIsTheRsaEncryptionOfTheDefaultKey) {
  const WireSettings defaults = DefaultWireSettings();
  ASSERT_EQ(defaults.default_session_key.size(), 16u);
  // The default key must be exactly 16 lowercase hexadecimal characters.
  for (char c : defaults.default_session_key) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c));
  ASSERT_EQ(defaults.default_encrypted_session_key.size(), 172u);
  // The stored encrypted key must unwrap, with the test collector's private key, to the stored
  // plain key, so the pair cannot drift apart.
  EXPECT_EQ(RsaDecrypt(defaults.default_encrypted_session_key), defaults.default_session_key);
  EXPECT_EQ(defaults.collector_port, 8081);
}

TEST(SessionKeySettings, RsaEncryptionNeedsAnRsaPublicKey) {
  const std::string text = "0123456789ABCDEF";
  const std::string wrapped = RsaEncryptToBase64(text, DefaultWireSettings().collector_public_key);
  ASSERT_EQ(wrapped.size(), 172u);
  // A 128-byte RSA block leaves 2 bytes after 42 full groups, so the text has exactly one '=';
  // position 170 is a data character.
  EXPECT_EQ(wrapped.back(), '=');
  EXPECT_NE(wrapped[170], '=');
  EXPECT_EQ(RsaDecrypt(wrapped), text);
  // Text that is not a key, and empty text, both make the encryption return an empty string rather
  // than fail loudly.
  EXPECT_EQ(RsaEncryptToBase64(text, "not a key"), "");
  EXPECT_EQ(RsaEncryptToBase64(text, ""), "");
}

TEST(SessionKeySettings, SetWireSettingsRefusesMalformedValues) {
  const WireSettings defaults = DefaultWireSettings();
  const struct {
    const char* name;
    void (*change)(WireSettings&);
  } kCases[] = {
      {"empty host", [](WireSettings& s) { s.collector_host.clear(); }},
      {"port 0", [](WireSettings& s) { s.collector_port = 0; }},
      {"key of 15 characters", [](WireSettings& s) { s.default_session_key.pop_back(); }},
      {"key not hexadecimal", [](WireSettings& s) { s.default_session_key[0] = 'g'; }},
      {"encrypted key of 171 characters", [](WireSettings& s) { s.default_encrypted_session_key.pop_back(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case breaks a single field of an otherwise valid copy of the defaults.
    WireSettings s = defaults;
    c.change(s);
    EXPECT_FALSE(SetWireSettings(s));
    // The host staying unchanged shows that a refused set applies nothing, not even its valid
    // fields.
    EXPECT_EQ(GetWireSettings().collector_host, defaults.collector_host);
  }
  WireSettings other = defaults;
  other.collector_host = "collector.example.test";
  EXPECT_TRUE(SetWireSettings(other));
  EXPECT_EQ(GetWireSettings().collector_host, "collector.example.test");
  // The defaults are restored so that later tests see the usual settings.
  EXPECT_TRUE(SetWireSettings(defaults));
}

class GenerateSessionKeyTest : public korvane::testing::MachineTest {};

TEST_F(GenerateSessionKeyTest, RandomKeyOrTheDefaultsWhenAStepFails) {
  const WireSettings defaults = DefaultWireSettings();
  const struct {
    const char* machine;
    const char* public_key;  // null: the default
    bool random;
  } kCases[] = {
      {"{}", nullptr, true},
      {R"({"crypt": {"acquire_fails": true}})", nullptr, false},
      {R"({"crypt": {"gen_random_fails": true}})", nullptr, false},
      {R"({"crypt": {"release_fails": true}})", nullptr, false},
      {"{}", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.machine);
    // The machine description makes one step of random key making fail: acquiring, generating or
    // releasing.
    WriteMachine(c.machine);
    SessionKey record;
    // The record starts as the default pair, so the fallback cases can check that a failure left
    // it untouched.
    SetDefaultSessionKey(&record);
    EXPECT_EQ(std::string(record.key), defaults.default_session_key);
    // A public key with an unusable body fails at the wrapping step and also leaves the defaults.
    GenerateSessionKey(&record, c.public_key ? c.public_key : defaults.collector_public_key);
    if (!c.random) {
      EXPECT_EQ(std::string(record.key), defaults.default_session_key);
      EXPECT_EQ(std::string(record.encrypted), defaults.default_encrypted_session_key);
      continue;
    }
    const std::string key(record.key);
    ASSERT_EQ(key.size(), 16u);
    // A random key is written in uppercase hexadecimal, while the default key is lowercase.
    for (char ch : key) EXPECT_TRUE(std::isxdigit(ch) && !std::islower(ch)) << key;
    ASSERT_EQ(std::strlen(record.encrypted), 172u);
    EXPECT_EQ(RsaDecrypt(record.encrypted), key);
  }
}

TEST_F(SessionKeyUser, SessionKeyMadeOnceForAllThreads) {
  std::vector<const SessionKey*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads race for the key; each stores the address it got back.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &GetSessionKey(); });
  for (auto& t : threads) t.join();
  // All threads see the same address, which shows the key is made once and shared rather than made
  // per thread.
  for (const SessionKey* k : seen) EXPECT_EQ(k, seen[0]);
  EXPECT_EQ(std::strlen(seen[0]->key), 16u);
  // The shared record's encrypted form must unwrap to its own key.
  EXPECT_EQ(RsaDecrypt(seen[0]->encrypted), seen[0]->key);
}

}  // namespace
}  // namespace ostrel
