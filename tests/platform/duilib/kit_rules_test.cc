// Pure rules of the window kit: skin attribute values, line breaking, the skin archive,
// the folder picker's path steps, and which drawn pixels a window's outline keeps.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/duilib/internal/folder_picker_window.h"
#include "platform/duilib/internal/skin_archive.h"
#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/internal/text_layout.h"
#include "platform/duilib/internal/window_shape.h"
#include "platform/text.h"

namespace {

using namespace DuiLib::internal;

// Each case gives the ARGB value ParseColor must return, or nullopt if the text must be refused.
// Eight hex digits carry the alpha first, six digits get alpha 0xFF, and blanks around the text
// are accepted.
TEST(SkinValues, ColoursInAllThreeNotationsAreArgb) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"#ff0080ff", 0xFF0080FFu},
      {"0xff262626", 0xFF262626u},
      {"0XFFA9A9A9", 0xFFA9A9A9u},
      {"ff4d4d4d", 0xFF4D4D4Du},
      {"#80ffffff", 0x80FFFFFFu},
      {"#0080ff", 0xFF0080FFu},  // six digits: opaque
      {" #ff333333 ", 0xFF333333u},
      {"#ff0080f", std::nullopt},
      {"#ff0080fff", std::nullopt},
      {"#gg0080ff", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"-f0080ff", std::nullopt},
  };
  // All cases share one EXPECT line, so SCOPED_TRACE puts the failing text into the report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseColor(c.text), c.want);
  }
}

TEST(SkinValues, RectsSizesBoolsAndIntegers) {
  // ParseRect wants exactly four comma-separated integers, with blanks between them allowed and
  // negative values kept.
  EXPECT_EQ(ParseRect("563,2,635,30"), (win::RECT{563, 2, 635, 30}));
  EXPECT_EQ(ParseRect(" 24, 3 ,0,0"), (win::RECT{24, 3, 0, 0}));
  EXPECT_EQ(ParseRect("-1,0,0,0"), (win::RECT{-1, 0, 0, 0}));
  struct Bad {
    const char* text;
  } bad_rects[] = {{"1,2,3"}, {"1,2,3,4,5"}, {"1,,3,4"}, {"a,b,c,d"}, {""}, {"1.5,2,3,4"}};
  for (const Bad& b : bad_rects) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(ParseRect(b.text), std::nullopt);
  }
  // A size needs both numbers; a single one yields nullopt.
  EXPECT_EQ(ParseSize("664,596"), (win::SIZE{664, 596}));
  EXPECT_EQ(ParseSize("664"), std::nullopt);
  // Only lower-case true and false are booleans; upper case or a digit yields nullopt.
  EXPECT_EQ(ParseBool("true"), true);
  EXPECT_EQ(ParseBool("false"), false);
  EXPECT_EQ(ParseBool("TRUE"), std::nullopt);
  EXPECT_EQ(ParseBool("1"), std::nullopt);
  // A single leading sign is accepted. Two signs, a trailing unit or a number as large as
  // 99999999999 yields nullopt.
  EXPECT_EQ(ParseInt("+5"), 5);
  EXPECT_EQ(ParseInt("-5"), -5);
  EXPECT_EQ(ParseInt("+-5"), std::nullopt);
  EXPECT_EQ(ParseInt("5px"), std::nullopt);
  EXPECT_EQ(ParseInt("99999999999"), std::nullopt);
}

// Every character is 10 pixels wide.
int TenEach(std::u16string_view s) {
  // Low surrogate halves are not counted, so a surrogate pair counts as one character:
  // u"a\U0001F600b" gives n = 3 and a width of 30.
  int n = 0;
  for (char16_t c : s)
    if (c < 0xDC00 || c > 0xDFFF) ++n;
  return 10 * n;
}

// With TenEach, 40 pixels hold four characters, so the ten Chinese characters wrap as 4, 4 and 2.
// A Latin word that would cross the width moves whole to the next line, and a word wider than the
// line is cut every five letters at 50 pixels. At width 20 the surrogate pair stays with the "a"
// before it (10 + 10 = 20), and "b" starts a new line. A width below one character still places
// one character per line. Empty text gives one empty line.
TEST(TextLayout, BreaksChineseAnywhereAndLatinAtBlanks) {
  struct Case {
    const char* name;
    std::u16string text;
    int width;
    std::vector<std::u16string> want;
  } cases[] = {
      {"fits", u"安装失败", 40, {u"安装失败"}},
      {"chinese breaks between characters", u"确定要退出安装程序吗", 40, {u"确定要退", u"出安装程", u"序吗"}},
      {"latin word moves to the next line", u"install Zelbo now", 100, {u"install", u"Zelbo now"}},
      {"word longer than the line is cut", u"Zelbocomponent", 50, {u"Zelbo", u"compo", u"nent"}},
      {"blanks at a wrapped line's start dropped", u"ab    cd", 30, {u"ab", u"cd"}},
      {"newline breaks", u"第一行\n第二行", 100, {u"第一行", u"第二行"}},
      {"narrower than one character", u"安装", 5, {u"安", u"装"}},
      {"surrogate pair kept whole", u"a\U0001F600b", 20, {u"a\U0001F600", u"b"}},
      {"latin word after chinese moves whole", u"安装Zelbo组件", 60, {u"安装", u"Zelbo组", u"件"}},
      {"empty", u"", 50, {u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The measure is passed in, so these cases depend only on TenEach's widths and not on any real
    // font.
    EXPECT_EQ(WrapText(c.text, c.width, TenEach), c.want);
  }
}

// A ZIP archive built in memory with libarchive.
std::vector<std::uint8_t> MakeZip(const std::vector<std::pair<std::string, std::string>>& files,
                                  const char* passphrase = nullptr) {
  // The archive is written into a fixed 4 MiB buffer (1 << 22 bytes). used receives the bytes
  // written, and the buffer is shrunk to that count at the end, so the entries must compress to
  // fit.
  std::vector<std::uint8_t> buffer(1 << 22);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // With a passphrase the entries are written with traditional ZIP encryption, which is what
  // EncryptedEntryIsRefused needs.
  if (passphrase != nullptr) {
    EXPECT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
    EXPECT_EQ(archive_write_set_passphrase(a, passphrase), ARCHIVE_OK);
  }
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A name ending in '/' becomes a directory entry; names must not be empty because name.back()
    // is read.
    archive_entry_set_filetype(e, name.back() == '/' ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    // Empty contents, as for directories, write no data after the header.
    if (!content.empty()) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the archive's trailing records into the buffer, so used is final only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

TEST(SkinArchive, ReadsFilesByNormalizedName) {
  // The entries include a directory, a backslash separator and a leading "./". Names must list
  // only the files, sorted, with '/' separators and the "./" removed.
  auto zip = MakeZip({{"skin.xml", "<Window/>"}, {"img/", ""}, {"img\\a.png", "A"}, {"./b.txt", "B"}});
  auto archive = SkinArchive::Open(zip);
  ASSERT_TRUE(archive.ok());
  EXPECT_EQ(archive->Names(), (std::vector<std::string>{"b.txt", "img/a.png", "skin.xml"}));
  ASSERT_NE(archive->Find("img/a.png"), nullptr);
  EXPECT_EQ(*archive->Find("img/a.png"), std::vector<std::uint8_t>{'A'});
  // Lookup is case-sensitive, and a directory name finds nothing.
  EXPECT_EQ(archive->Find("IMG/a.png"), nullptr);
  EXPECT_EQ(archive->Find("img"), nullptr);
}

TEST(SkinArchive, BytesThatAreNoZipFailAsBadFormat) {
  std::vector<std::uint8_t> garbage(100, 0x42);
  auto zip = MakeZip({{"skin.xml", std::string(5000, 'x')}});
  // Cutting the archive of a 5000-byte entry in half drops the records at its end.
  std::vector<std::uint8_t> truncated(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2));
  // Empty input, 100 bytes of 0x42 and the truncated archive must each fail with ERROR_BAD_FORMAT
  // and no other code.
  for (const auto& [name, bytes] : {std::pair{"empty", std::vector<std::uint8_t>{}},
                                    std::pair{"garbage", garbage}, std::pair{"truncated", truncated}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SkinArchive::Open(bytes).code(), win::ERROR_BAD_FORMAT);
  }
}

TEST(SkinArchive, EncryptedEntryIsRefused) {
  // An encrypted entry gets the same code as a malformed archive.
  auto zip = MakeZip({{"skin.xml", "<Window/>"}}, "secret");
  EXPECT_EQ(SkinArchive::Open(zip).code(), win::ERROR_BAD_FORMAT);
}

TEST(SkinArchive, EntryLargerThanTheLimitIsRefusedBeforeItIsRead) {
  // 65 MiB of zeros deflate to a few dozen KiB: the limit must hold on the inflated size.
  auto zip = MakeZip({{"bomb.bin", std::string(65u << 20, '\0')}});
  // The distinct code ERROR_NOT_ENOUGH_MEMORY separates an oversized entry from a bad archive, so
  // the limit lies below 65 MiB.
  EXPECT_EQ(SkinArchive::Open(zip).code(), win::ERROR_NOT_ENOUGH_MEMORY);
}

// ParentFolder drops the last component and ignores a trailing backslash. A first-level folder
// goes to the drive root with its backslash kept, and a root or an empty path has an empty parent.
TEST(FolderPickerPaths, ParentAndJoin) {
  struct Case {
    std::u16string path, parent;
  } parents[] = {
      {u"C:\\a\\b", u"C:\\a"}, {u"C:\\a", u"C:\\"}, {u"C:\\a\\", u"C:\\"}, {u"C:\\", u""}, {u"", u""},
  };
  for (const Case& c : parents) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    EXPECT_EQ(ParentFolder(c.path), c.parent);
  }
  // A backslash is added only when the folder does not already end in one. Joining onto the empty
  // path yields the name itself, so a drive root picked from the top level passes through
  // unchanged.
  EXPECT_EQ(JoinFolder(u"C:\\", u"Games"), u"C:\\Games");
  EXPECT_EQ(JoinFolder(u"C:\\Games", u"Korvane"), u"C:\\Games\\Korvane");
  EXPECT_EQ(JoinFolder(u"", u"D:\\"), u"D:\\");
}

// A drawing from rows of '#' (opaque), '+' (alpha 128), '-' (alpha 127) and '.' (transparent).
Surface Drawing(const std::vector<std::string>& rows) {
  // The width comes from the first row, so all rows must be the same length; no rows give a 0x0
  // surface.
  Surface s(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      // 128 and 127 sit on either side of the half-coverage cut that the WindowShape test checks.
      std::uint8_t a = rows[y][x] == '#' ? 255 : rows[y][x] == '+' ? 128 : rows[y][x] == '-' ? 127 : 0;
      // Every channel of the pixel is set to the same value, so the alpha is a whatever the
      // channel order.
      s.at(x, y) = {a, a, a, a};
    }
  return s;
}

// Pixels with alpha of 128 or more are kept. Each run of them in a row becomes a rectangle, right
// and bottom exclusive, and adjacent rows with identical runs merge into one taller rectangle. In
// the rounded case rows 2 and 3 share the run from 1 to 5, giving {1, 2, 5, 4}. Rows 1 and 4 also
// share a run but are not adjacent, so they stay apart, as do the equal bands around a hole.
TEST(WindowShape, KeepsPixelsAtLeastHalfCoveredAsBandedRectangles) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::vector<win::RECT> want;
  } cases[] = {
      {"nothing drawn", {}, {}},
      {"all transparent", {"....", "...."}, {}},
      {"all opaque: one rectangle", {"###", "###"}, {{0, 0, 3, 2}}},
      {"half cover stays, less is cut", {"+-+-"}, {{0, 0, 1, 1}, {2, 0, 3, 1}}},
      {"rounded corners and a margin",
       {"......",
        "..##..",
        ".####.",
        ".####.",
        "..##..",
        "......"},
       {{2, 1, 4, 2}, {1, 2, 5, 4}, {2, 4, 4, 5}}},
      {"two runs in a band, equal rows merged",
       {"##..##",
        "##..##",
        "######"},
       {{0, 0, 2, 2}, {4, 0, 6, 2}, {0, 2, 6, 3}}},
      {"a hole between equal bands", {"##", "..", "##"}, {{0, 0, 2, 1}, {0, 2, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CoveredRects(Drawing(c.rows)), c.want);
  }
}

}  // namespace
