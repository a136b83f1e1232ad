// Support classes: the splitter's table, the record array's growth, the input buffer past the
// end, whole-file reads in 4 MiB pieces and code-page conversions against iconv.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "sevenzip/engine/support.h"
#include "tests/codecs/oracle_util.h"

namespace kestrel::sevenzip {
namespace {

using kestrel::test::TempDir;
using kestrel::test::WriteFile;

// Converts each token back to UTF-8 while the splitter is still alive, so the returned strings
// don't depend on it.
std::vector<std::string> SplitToUtf8(const std::string& text, const SplitOptions& o) {
  CStringListSplitter s;
  size_t n = s.Split(cp::Utf8ToUtf16(text), o);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(cp::Utf16ToUtf8(s[i]));
  return out;
}

TEST(SupportTest, SplitterTable) {
  using V = std::vector<std::string>;
  // Each variant changes one field of a preset, so a row that uses it shows the effect of that
  // field alone.
  SplitOptions keep = kSplitSpace;
  keep.keepQuotes = true;
  SplitOptions escaped = kSplitSpace;
  escaped.escape = u'\\';
  SplitOptions trailing = kSplitSemicolon;
  trailing.noTrailingEmptyToken = false;
  // The presets treat separators differently: two semicolons in a row give an empty token between
  // them, while a run of spaces counts as one separator.
  struct Case {
    const char* text;
    const SplitOptions* options;
    V want;
  } cases[] = {
      {"a;;b", &kSplitSemicolon, {"a", "", "b"}},
      {"a   b", &kSplitSpace, {"a", "b"}},
      {"a ", &kSplitSpace, {"a"}},
      {"a;", &trailing, {"a", ""}},
      {"", &kSplitSpace, {}},
      {"a \"b c\" d", &kSplitSpace, {"a", "b c", "d"}},
      {"\"x y\"", &kSplitSpace, {"x y"}},
      {"\"a \"\"q\"\" b\"", &kSplitSpace, {"a \"q", "b"}},  // a doubled quote ends the quoted part
      {"a \"b c\"", &keep, {"a", "\"b c\""}},
      {"a\tb c", &kSplitTab, {"a", "b c"}},
      {"a \\\"b c", &escaped, {"a", "\"b", "c"}},
      {"한 글", &kSplitSpace, {"한", "글"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitToUtf8(c.text, *c.options), c.want) << c.text;
}

TEST(SupportTest, RecordVectorGrowthAndDelete) {
  CRecordVector<int> v;
  std::vector<size_t> capacities;
  for (int i = 0; i < 110; ++i) {
    size_t before = v.Capacity();
    v.Add(i);
    if (v.Capacity() != before) capacities.push_back(v.Capacity());
  }
  // The steps grow with the size: 4 at first, then 8 from a capacity of 12 up to 68, then half the
  // capacity, as 68 + 34 = 102 and 102 + 51 = 153. Adding 110 items is enough to pass 102 and
  // reach the last step.
  EXPECT_EQ(capacities, (std::vector<size_t>{4, 8, 12, 20, 28, 36, 44, 52, 60, 68, 102, 153}));
  v.Delete(10, 5);
  EXPECT_EQ(v.Size(), 105u);
  // Items 10 to 14 are gone, so the value 15 has moved down to index 10.
  EXPECT_EQ(v[10], 15);
  v.Delete(100, 50);  // cut to the end
  EXPECT_EQ(v.Size(), 100u);
  v.Delete(200);      // past the end: nothing
  EXPECT_EQ(v.Size(), 100u);
  v.DeleteFrom(3);
  EXPECT_EQ(v.Size(), 3u);
  v.Clear();
  EXPECT_EQ(v.Size(), 0u);
}

TEST(SupportTest, FileReadsInPiecesAndInputBufferPastTheEnd) {
  TempDir dir;
  std::string data = kestrel::test::RandomBytes(10 << 20, 4);
  WriteFile(dir / "big", data);
  CWin32File f;
  ASSERT_TRUE(f.OpenRead(dir / "big"));
  // The buffer is 2 MiB larger than the file, so ReadFully has to end at the end of the file and
  // still report success, with got telling how much arrived.
  std::string buf(12 << 20, '\0');
  size_t got = 0;
  ASSERT_TRUE(f.Read(buf.data(), buf.size(), got));
  EXPECT_EQ(got, CWin32File::kMaxChunk);
  // The single Read moved the position by one chunk; without going back, ReadFully would miss the
  // beginning.
  ASSERT_TRUE(f.Seek(0, CWin32File::kBegin));
  ASSERT_TRUE(f.ReadFully(buf.data(), buf.size(), got));
  EXPECT_EQ(got, data.size());
  EXPECT_TRUE(buf.compare(0, got, data) == 0);
  uint64_t pos = 0, size = 0;
  EXPECT_TRUE(f.GetPosition(pos));
  EXPECT_TRUE(f.GetSize(size));
  EXPECT_EQ(pos, size);

  CreateFolderPath(dir / "x/y/z");
  EXPECT_TRUE(fs::IsFolder(dir / "x/y/z"));
  CreateFolderPath(dir / "x/y/z");  // already there: nothing to report

  WriteFile(dir / "small", "ab");
  CWin32File s;
  ASSERT_TRUE(s.OpenRead(dir / "small"));
  CInputBuffer in;
  // The requested size is smaller than the two-byte file, so reading the second byte depends on
  // the buffer being refilled.
  ASSERT_TRUE(in.Create(1));
  in.SetStream(&s);
  in.Init();
  EXPECT_EQ(in.ReadByte(), 'a');
  EXPECT_EQ(in.ReadByte(), 'b');
  // A byte of 0xFF can also be real data, so only IsEndOfStream tells the end apart. Reads past it
  // aren't counted, and the processed size stays at 2.
  EXPECT_EQ(in.ReadByte(), 0xFF);
  EXPECT_TRUE(in.IsEndOfStream());
  EXPECT_EQ(in.ReadByte(), 0xFF);
  EXPECT_EQ(in.GetProcessedSize(), 2u);

  WriteFile(dir / "empty", "");
  CWin32File e;
  ASSERT_TRUE(e.OpenRead(dir / "empty"));
  CInputBuffer ein;
  ASSERT_TRUE(ein.Create(4096));
  ein.SetStream(&e);
  ein.Init();
  EXPECT_EQ(ein.ReadByte(), 0xFF);
  EXPECT_TRUE(ein.IsEndOfStream());
}

TEST(SupportTest, CodePageConversionsAgreeWithIconv) {
  TempDir dir;
  const std::pair<int, std::string> cases[] = {{949, "한글 파일.txt"}, {932, "データ.txt"}, {949, "plain"}};
  for (const auto& [codePage, text] : cases) {
    WriteFile(dir / "utf8", text);
    // iconv makes the narrow text and then converts that back to UTF-16, so both directions are
    // compared with what the code page can really hold.
    auto r = kestrel::test::Run("iconv -f UTF-8 -t CP" + std::to_string(codePage) + " utf8 > narrow && iconv -f CP" +
                                    std::to_string(codePage) + " -t UTF-16LE narrow > wide",
                                dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string narrow = kestrel::test::ReadFile(dir / "narrow");
    std::string wideBytes = kestrel::test::ReadFile(dir / "wide");
    std::u16string wide(wideBytes.size() / 2, u'\0');
    // Joins each pair with the low byte first: 5C D5 becomes 0xD55C. The casts to uint8_t keep a
    // byte above 0x7F from being sign-extended and spoiling the other half.
    for (size_t i = 0; i < wide.size(); ++i)
      wide[i] = char16_t(uint8_t(wideBytes[2 * i]) | uint8_t(wideBytes[2 * i + 1]) << 8);
    EXPECT_TRUE(ConvertToWide(narrow, codePage) == wide) << text;
    EXPECT_EQ(ConvertToNarrow(wide, codePage), narrow) << text;
  }
  EXPECT_TRUE(ConvertToWide("", 949).empty());
  EXPECT_TRUE(ConvertToNarrow(u"", 949).empty());
}

}  // namespace
}  // namespace kestrel::sevenzip
