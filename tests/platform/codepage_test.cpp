#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/gui/path_text.h"
#include "platform/registry.h"

using namespace kestrel;

TEST(CodePage, BothWays) {
  struct Case {
    const char* utf8;
    int cp;
    std::string bytes;
  } cases[] = {
      {"한글", 949, "\xC7\xD1\xB1\xDB"},
      {"カナ", 932, "\x83\x4A\x83\x69"},
      {"abc", 949, "abc"},
      {"가나다.txt", 949, "\xB0\xA1\xB3\xAA\xB4\xD9.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp::FromUtf8(c.utf8, c.cp), c.bytes) << c.utf8;
    EXPECT_EQ(cp::ToUtf8(c.bytes, c.cp), c.utf8) << c.utf8;
  }
  EXPECT_EQ(cp::FromUtf8("€", 949).size(), 2u);  // CP949 holds the euro sign
  EXPECT_EQ(cp::FromUtf8("😀", 949), "?");       // unmappable becomes '?'
  EXPECT_EQ(cp::ToUtf8("\xC7", 949), "?");       // truncated double byte
}

// A byte that does not decode becomes one '?' and decoding goes on at the next byte: the
// characters behind it (a dot, a valid character) are kept.
TEST(CodePage, BadBytesAreReplacedOneAtATime) {
  struct Case {
    std::string bytes;
    int cp;
    std::string utf8;
  } cases[] = {
      {"cp949-\xC7\xD1\xB1\xDB.txt", cp::kUtf8, "cp949-?\xD1\xB1?.txt"},  // cp949 bytes flagged UTF-8
      {"a\xE0.txt", cp::kUtf8, "a?.txt"},
      {"a\xF0\x9F\x98.b", cp::kUtf8, "a???.b"},
      {"\xED\xA0\x80x", cp::kUtf8, "???x"},  // an encoded surrogate
      {"\xC7\xD1\xFF.txt", 949, "한?.txt"},
      {"x\xC7.t\xB1\xDB", 949, "x?.t글"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp::ToUtf8(c.bytes, c.cp), c.utf8) << c.utf8;
    EXPECT_EQ(cp::NameDecoder(c.cp).Legacy(c.bytes), c.utf8) << c.utf8;
  }
  // A whole character the target cannot hold is still one '?'.
  EXPECT_EQ(cp::FromUtf8("a😀.txt", 949), "a?.txt");
}

// Names without a mark: their CP949 bytes are often valid UTF-8 too (치킨 reads as ġŲ), so the
// reading they plausibly are wins, decided once for an archive's names.
TEST(CodePage, UnmarkedNamesReadAsWhatTheyAre) {
  const auto k = [](const char* utf8) { return cp::FromUtf8(utf8, 949); };
  struct Case {
    std::string bytes;
    std::string alone;  // LegacyToUtf8 of the name by itself
  } cases[] = {
      {k("치킨.txt"), "치킨.txt"},        // Latin Extended as UTF-8
      {k("큰1.txt"), "큰1.txt"},
      {k("홈"), "홈"},
      {k("보고서.txt"), "보고서.txt"},    // not UTF-8 at all
      {"café.txt", "café.txt"},           // a Latin-1 letter
      {"Ωmega.txt", "Ωmega.txt"},         // Greek
      {"Привет", "Привет"},               // Cyrillic
      {"한글/파일.txt", "한글/파일.txt"},  // 3-byte characters
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp::LegacyToUtf8(c.bytes, 949), c.alone) << c.alone;

  // One archive, one reading: a folder 홈 beside 홈/보고서.txt, or ambiguous names in a majority.
  struct Archive {
    std::vector<std::string> names;
    std::vector<std::string> read;
  } archives[] = {
      {{k("홈"), k("홈/보고서.txt")}, {"홈", "홈/보고서.txt"}},
      {{"café.txt", "naïve.txt", k("큰1.txt")}, {"café.txt", "naïve.txt", "\xC5\xAB" "1.txt"}},
      {{k("치킨.txt"), k("큰1.txt"), "é.txt"}, {"치킨.txt", "큰1.txt", "챕.txt"}},
      {{"café.txt", k("보고서.txt")}, {"caf챕.txt", "보고서.txt"}},  // any name not UTF-8 decides
  };
  for (const auto& a : archives) {
    cp::NameDecoder decoder(949);
    for (const auto& n : a.names) decoder.Consider(n);
    for (size_t i = 0; i < a.names.size(); ++i) EXPECT_EQ(decoder.Legacy(a.names[i]), a.read[i]) << a.read[i];
  }

  // The code page is the user's setting.
  EXPECT_EQ(cp::AnsiCodePage(), 949);
  reg::SetDword(reg::Root::CurrentUser, "Software\\Kestrel\\Options", "AnsiCodePage", 932);
  EXPECT_EQ(cp::AnsiToUtf8("\x83\x4A\x83\x69"), "カナ");
  reg::DeleteValue(reg::Root::CurrentUser, "Software\\Kestrel\\Options", "AnsiCodePage");
}

TEST(CodePage, Utf16) {
  EXPECT_EQ(cp::Utf8ToUtf16("a한😀"), std::u16string(u"a한😀"));
  EXPECT_EQ(cp::Utf16ToUtf8(u"a한😀"), "a한😀");
  std::string le = cp::Utf8ToUtf16Le("A한");
  EXPECT_EQ(le, std::string("A\0\x5C\xD5", 4));
  EXPECT_EQ(cp::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(le.data()), le.size()), "A한");
  const uint8_t lone[] = {0x00, 0xD8, 'B', 0};  // unpaired surrogate
  EXPECT_EQ(cp::Utf16LeToUtf8(lone, 4), "\xEF\xBF\xBD" "B");
}

// The listing decoder gives what the per-name conversions give, unpaired surrogates included.
TEST(CodePage, NameDecoderMatchesPerNameConversion) {
  const char16_t pool[] = {u'a', u'\\', 0, 0x7F, 0x80, 0x7FF, 0x800, 0xD55C, 0xD7FF, 0xD800, 0xDBFF,
                           0xDC00, 0xDFFF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF};
  uint32_t state = 7;
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    for (int n = int(state % 7); n > 0; --n) {
      state = state * 1103515245u + 12345u;
      text += pool[(state >> 8) % std::size(pool)];
    }
    std::string be;
    for (char16_t c : text) be += char(c >> 8), be += char(c & 0xFF);
    if (round % 5 == 0) be += 'x';  // an odd last byte is dropped
    const std::string before = round % 2 ? "x\\" : "";  // appended after what is there
    std::string ours = before;
    cp::NameDecoder::AppendUtf16Be(ours, be);
    ASSERT_EQ(ours, before + cp::Utf16ToUtf8(text)) << "round " << round;
  }
  for (int page : {949, 932, cp::kUtf8}) {
    cp::NameDecoder decoder(page);
    for (std::string bytes : {"plain", "\xC7\xD1\xB1\xDB", "\x83\x4A\x83\x69", "한글", "\xC7", "a\xFF" "b\xC0"})
      EXPECT_EQ(decoder.Legacy(bytes), cp::LegacyToUtf8(bytes, page)) << page;
  }
}

// File names through Qt text and back keep every byte, UTF-8 or not.
TEST(CodePage, PathsThroughQtTextKeepTheirBytes) {
  const std::string names[] = {"caf\xE9.zip", "치킨.txt", "\xC4\xA1\xC5\xB2.txt", "\xBA\xB8\xB0\xED", "a\xF0\x9F\x98",
                               "\xED\xA0\x80x", "plain/-style", "😀\xFF"};
  for (const std::string& n : names) {
    QString text = gui::PathToQString(n);
    EXPECT_EQ(gui::QStringToPath(text), n) << n;
    if (cp::IsValidUtf8(n)) {
      EXPECT_EQ(text, QString::fromStdString(n)) << n;
    }
  }
}
