#include <gtest/gtest.h>

#include "platform/codepage.h"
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

TEST(CodePage, LegacyDecodingTakesUtf8First) {
  EXPECT_EQ(cp::LegacyToUtf8("한글/파일.txt", 949), "한글/파일.txt");
  EXPECT_EQ(cp::LegacyToUtf8("\xC7\xD1\xB1\xDB", 949), "한글");
  EXPECT_EQ(cp::LegacyToUtf8("plain", 932), "plain");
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
