// Code-page conversions over iconv. Names inside the program are UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::cp {

constexpr int kUtf8 = 65001;
constexpr int kKorean = 949;
constexpr int kJapanese = 932;

// Bytes in the given code page to UTF-8. Bytes that do not decode become '?', as the
// Windows conversion does with its default character.
std::string ToUtf8(std::string_view bytes, int codePage);
// UTF-8 to the code page; characters it cannot hold become '?'.
std::string FromUtf8(std::string_view utf8, int codePage);

// The legacy "ANSI" and "OEM" code pages: one setting in the store, 949 by default.
int AnsiCodePage();
int OemCodePage();
// Decodes a name read from an archive with a legacy code page: a name that is valid
// UTF-8 with non-ASCII characters is taken as UTF-8 first.
std::string LegacyToUtf8(std::string_view bytes, int codePage);
std::string AnsiToUtf8(std::string_view bytes);

bool IsValidUtf8(std::string_view s);
bool IsAscii(std::string_view s);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16LE bytes (byte count may be odd: the last byte is ignored).
std::string Utf16LeToUtf8(const uint8_t* data, size_t byteCount);
std::string Utf8ToUtf16Le(std::string_view utf8);

// Decodes the many names of one listing without opening a conversion per name: each result
// equals LegacyToUtf8 (Legacy) or Utf16ToUtf8 (AppendUtf16Be) of the same name.
class NameDecoder {
 public:
  explicit NameDecoder(int codePage);
  ~NameDecoder();
  NameDecoder(const NameDecoder&) = delete;
  NameDecoder& operator=(const NameDecoder&) = delete;
  std::string Legacy(std::string_view bytes);
  // Big-endian UTF-16 (an odd last byte ignored); an unpaired surrogate becomes U+FFFD.
  static void AppendUtf16Be(std::string& out, std::string_view bytes);

 private:
  int codePage_;
  void* cd_ = nullptr;  // the code page's iconv conversion, opened at the first name that needs it
};

}  // namespace kestrel::cp
