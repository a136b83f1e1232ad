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
// Decodes one name read from an archive without a mark of its encoding, alone: UTF-8 when it
// plausibly is (see NameDecoder), else the code page.
std::string LegacyToUtf8(std::string_view bytes, int codePage);
std::string AnsiToUtf8(std::string_view bytes);

bool IsValidUtf8(std::string_view s);
bool IsAscii(std::string_view s);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16LE bytes (byte count may be odd: the last byte is ignored).
std::string Utf16LeToUtf8(const uint8_t* data, size_t byteCount);
std::string Utf8ToUtf16Le(std::string_view utf8);

// How a name without a mark of its encoding leans: 345 Hangul syllables have code-page bytes
// that are also valid UTF-8 (치킨 reads as ġŲ), so validity alone does not tell.
enum class NameLean { Either, Utf8, CodePage };
// Either for ASCII; CodePage for a name that is not UTF-8; Utf8 when its UTF-8 reading holds a
// 3- or 4-byte character or only Latin-1 letters, Greek and Cyrillic as 2-byte ones; CodePage
// when the code page reads it cleanly (949: as Hangul) and its UTF-8 reading holds other 2-byte
// characters (Latin Extended, IPA, combining marks, Latin-1 signs); Utf8 otherwise.
NameLean LeanOf(std::string_view bytes, int codePage);

// Decodes the names of one archive that carry no mark of their encoding, deciding once for the
// archive: every name is given to Consider first, then decoded with Legacy. Any name that is not
// UTF-8 makes all of them the code page's; otherwise the names' leanings are counted and the
// code page wins only by a majority. Without any Consider call each name is decided alone, as
// LegacyToUtf8 does. Each decoder is one archive's: the decision never carries over.
class NameDecoder {
 public:
  explicit NameDecoder(int codePage);
  ~NameDecoder();
  NameDecoder(const NameDecoder&) = delete;
  NameDecoder& operator=(const NameDecoder&) = delete;
  void Consider(std::string_view bytes);
  // Whether the names considered so far read as UTF-8.
  bool NamesAreUtf8() const { return !notUtf8_ && codePageVotes_ <= utf8Votes_; }
  // Whether no further name can change the decision (one was not UTF-8).
  bool Settled() const { return notUtf8_; }
  std::string Legacy(std::string_view bytes);
  // Big-endian UTF-16 (an odd last byte ignored); an unpaired surrogate becomes U+FFFD.
  static void AppendUtf16Be(std::string& out, std::string_view bytes);

 private:
  int codePage_;
  void* cd_ = nullptr;  // the code page's iconv conversion, opened at the first name that needs it
  bool considered_ = false, notUtf8_ = false;
  size_t utf8Votes_ = 0, codePageVotes_ = 0;
};

}  // namespace kestrel::cp
