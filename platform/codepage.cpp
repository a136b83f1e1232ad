/*
 * Converts text between code pages, UTF-8 and UTF-16 with iconv, and guesses whether undeclared
 * name bytes are UTF-8 or in a code page. Conversions go through ConvertWith, which puts a
 * replacement where input cannot be converted and carries on. The guess is made by LeanOf for one
 * name; NameDecoder gathers it over many names through Consider, which has to see them before
 * Legacy decodes the first. The code pages assumed by default come from the user's settings.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/registry.h"

namespace kestrel::cp {
namespace {

// UTF-16 is named with its byte order, so iconv neither looks for nor writes a byte order mark.
std::string IconvName(int codePage) {
  switch (codePage) {
    case kUtf8: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 20127: return "ASCII";
    default: return "CP" + std::to_string(codePage);
  }
}

// Bytes of the well-formed UTF-8 character at the start of `s`, 0 when it does not start with one.
size_t Utf8CharLength(const char* s, size_t left);

// Converts with iconv; on a sequence that cannot be converted, emits `bad` and skips one input
// byte (a whole character when the input is UTF-8 the target cannot hold), so the bytes after a
// bad one are read again: one bad byte never takes the characters behind it.
enum class Input { Bytes, Utf8, Utf16 };
std::string ConvertWith(iconv_t cd, std::string_view in, std::string_view bad, Input kind) {
  std::string out;
  out.reserve(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, size_t(dst - buf));
    if (r == size_t(-1)) {
      // The buffer is full, not the input bad: what was converted is already in `out` and `src`
      // has moved on, so the next round continues there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence): replace and move on.
      out += bad;
      size_t skip = kind == Input::Utf16 ? 2 : 1;
      // A well-formed character missing from the target is skipped whole, so three bytes give one
      // replacement. A malformed start has length 0 and costs one byte.
      if (kind == Input::Utf8) skip = std::max<size_t>(1, Utf8CharLength(src, srcLeft));
      if (skip > srcLeft) skip = srcLeft;
      src += skip;
      srcLeft -= skip;
      // Returns the converter to its initial state, so the bytes after the gap are not read in a
      // shifted state left from before it.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  // Writes any closing shift sequence and resets the descriptor, which lets NameDecoder use the
  // same one for its next name.
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, size_t(dst - buf));
  return out;
}

std::string Convert(std::string_view in, const std::string& from, const std::string& to, std::string_view bad,
                    Input kind) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // If iconv does not know the pair, the bytes come back unchanged.
  if (cd == (iconv_t)-1) return std::string(in);
  std::string out = ConvertWith(cd, in, bad, kind);
  iconv_close(cd);
  return out;
}

int SettingOr(const char* name, int fallback) {
  auto v = reg::GetDword(reg::Root::CurrentUser, "Software\\Kestrel\\Options", name);
  return v ? int(*v) : fallback;
}

}  // namespace

std::string ToUtf8(std::string_view bytes, int codePage) {
  // Malformed UTF-8 is sent through a UTF-8 to UTF-8 conversion, which keeps the good characters
  // and turns bad bytes into question marks.
  if (codePage == kUtf8) return IsValidUtf8(bytes) ? std::string(bytes) : Convert(bytes, "UTF-8", "UTF-8", "?", Input::Utf8);
  if (IsAscii(bytes)) return std::string(bytes);
  return Convert(bytes, IconvName(codePage), "UTF-8", "?", Input::Bytes);
}

std::string FromUtf8(std::string_view utf8, int codePage) {
  if (codePage == kUtf8 || IsAscii(utf8)) return std::string(utf8);
  return Convert(utf8, "UTF-8", IconvName(codePage), "?", Input::Utf8);
}

int AnsiCodePage() { return SettingOr("AnsiCodePage", kKorean); }
// Without its own setting the OEM page follows the ANSI setting, and Korean when that is missing
// too.
int OemCodePage() { return SettingOr("OemCodePage", SettingOr("AnsiCodePage", kKorean)); }

// The decoder is new and has considered nothing, so the name is judged by its own bytes alone.
std::string LegacyToUtf8(std::string_view bytes, int codePage) { return NameDecoder(codePage).Legacy(bytes); }

std::string AnsiToUtf8(std::string_view bytes) { return LegacyToUtf8(bytes, AnsiCodePage()); }

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

namespace {

// Gathers the code point while checking the trail bytes: EA B0 80 starts with 0x0A, becomes 0x2B0
// and then 0xAC00, length 3. C0 80 gives 0 in two bytes and is refused as overlong.
size_t Utf8CharLength(const char* s, size_t left) {
  if (left == 0) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len;
  uint32_t cp;
  if (c < 0x80) {
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads `len` bytes.
  if (len > left) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = Utf8CharLength(s.data() + i, s.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// The code point of the well-formed UTF-8 character at `s` (`len` bytes).
uint32_t CodePointAt(const char* s, size_t len) {
  const auto b = [&](size_t k) { return uint32_t(uint8_t(s[k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// Latin-1 letters (not the signs, nor x and the division sign), Greek and Cyrillic: what real
// UTF-8 names hold as 2-byte characters.
bool IsLikelyLetter(uint32_t c) {
  return (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x4FF);
}

// Whether the code page reads the bytes without a fault, as Hangul where the code page is 949.
bool CodePageReadsAsText(std::string_view bytes, int codePage) {
  if (codePage == kUtf8) return false;
  iconv_t cd = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (cd == (iconv_t)-1) return false;
  std::string out(bytes.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(bytes.data());
  size_t srcLeft = bytes.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  // Nothing is replaced here, unlike in ConvertWith: one fault or an unfinished last character
  // means the bytes are not text in this code page.
  const bool clean = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1) && srcLeft == 0;
  iconv_close(cd);
  if (!clean) return false;
  out.resize(out.size() - dstLeft);
  for (size_t i = 0; i < out.size();) {
    size_t len = Utf8CharLength(out.data() + i, out.size() - i);
    if (len == 0) return false;
    uint32_t c = CodePointAt(out.data() + i, len);
    i += len;
    if (c < 0x80) continue;
    // For 949 a clean reading is not enough: besides ASCII, only Hangul syllables and single
    // Hangul letters count. Other code pages need just the clean reading.
    if (codePage == kKorean && !(c >= 0xAC00 && c <= 0xD7A3) && !(c >= 0x3131 && c <= 0x318E)) return false;
  }
  return true;
}

}  // namespace

// Goes from the strongest evidence to the weakest. Malformed UTF-8 points to the code page, and a
// well-formed character of three or more bytes to UTF-8. With two-byte characters, C3 A9 is the
// letter U+00E9 and means UTF-8, while C2 B0 is the sign U+00B0; as 949 reads those bytes as a
// Hangul syllable, that page wins there.
NameLean LeanOf(std::string_view bytes, int codePage) {
  if (IsAscii(bytes)) return NameLean::Either;
  if (!IsValidUtf8(bytes)) return NameLean::CodePage;
  bool lettersOnly = true;
  for (size_t i = 0; i < bytes.size();) {
    size_t len = Utf8CharLength(bytes.data() + i, bytes.size() - i);
    if (len >= 3) return NameLean::Utf8;
    if (len == 2 && !IsLikelyLetter(CodePointAt(bytes.data() + i, len))) lettersOnly = false;
    i += len;
  }
  if (lettersOnly) return NameLean::Utf8;
  return CodePageReadsAsText(bytes, codePage) ? NameLean::CodePage : NameLean::Utf8;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::string le = Utf8ToUtf16Le(utf8);
  std::u16string out(le.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(uint8_t(le[2 * i]) | (uint8_t(le[2 * i + 1]) << 8));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string le;
  le.reserve(utf16.size() * 2);
  for (char16_t c : utf16) {
    le += char(c & 0xFF);
    le += char(c >> 8);
  }
  return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(le.data()), le.size());
}

std::string Utf16LeToUtf8(const uint8_t* data, size_t byteCount) {
  // An odd last byte is dropped: 5 bytes are read as 4.
  std::string_view in(reinterpret_cast<const char*>(data), byteCount & ~size_t(1));
  return Convert(in, "UTF-16LE", "UTF-8", "\xEF\xBF\xBD", Input::Utf16);
}

// The replacement is one whole UTF-16 unit; the explicit length keeps its zero byte, without which
// all later units would be shifted.
std::string Utf8ToUtf16Le(std::string_view utf8) { return Convert(utf8, "UTF-8", "UTF-16LE", std::string("?\0", 2), Input::Utf8); }

NameDecoder::NameDecoder(int codePage) : codePage_(codePage) {}

NameDecoder::~NameDecoder() {
  if (cd_) iconv_close(iconv_t(cd_));
}

// ASCII names say nothing and cast no vote. One name that is not valid UTF-8 settles the matter,
// and later names are no longer examined.
void NameDecoder::Consider(std::string_view bytes) {
  considered_ = true;
  if (notUtf8_ || IsAscii(bytes)) return;
  switch (LeanOf(bytes, codePage_)) {
    case NameLean::CodePage:
      // A lean to the code page can also come from valid UTF-8 that merely reads well as Hangul;
      // that is one vote, not proof.
      if (!IsValidUtf8(bytes)) notUtf8_ = true;
      else ++codePageVotes_;
      break;
    case NameLean::Utf8: ++utf8Votes_; break;
    case NameLean::Either: break;
  }
}

std::string NameDecoder::Legacy(std::string_view bytes) {
  if (IsAscii(bytes)) return std::string(bytes);
  const bool utf8 = considered_ ? NamesAreUtf8() : LeanOf(bytes, codePage_) == NameLean::Utf8;
  // Even when the names as a whole are taken for UTF-8, one that is malformed goes through the
  // code page.
  if (utf8 && IsValidUtf8(bytes)) return std::string(bytes);
  // Opened at the first name that needs it and kept for the rest; the destructor closes it.
  if (!cd_) {
    bool utf8 = codePage_ == kUtf8;
    iconv_t cd = iconv_open("UTF-8", utf8 ? "UTF-8" : IconvName(codePage_).c_str());
    if (cd == (iconv_t)-1) return std::string(bytes);
    cd_ = cd;
  }
  return ConvertWith(iconv_t(cd_), bytes, "?", codePage_ == kUtf8 ? Input::Utf8 : Input::Bytes);
}

void NameDecoder::AppendUtf16Be(std::string& out, std::string_view bytes) {
  auto unit = [&](size_t i) { return uint32_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1])); };
  const size_t n = bytes.size() & ~size_t(1);
  // Written in place: a unit never takes more than three bytes (a pair of them four).
  const size_t start = out.size();
  out.resize(start + n / 2 * 3);
  char* p = out.data() + start;
  for (size_t i = 0; i < n; i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A high half needs a low half behind it; with none left, 0 fails the range test below. D83D
      // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra step passes over the second
      // unit. A low half standing first is unpaired too.
      uint32_t low = c < 0xDC00 && i + 2 < n ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        c = 0xFFFD;  // an unpaired half
      } else {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      *p++ = char(c);
    } else if (c < 0x800) {
      *p++ = char(0xC0 | c >> 6);
      *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = char(0xE0 | c >> 12);
      *p++ = char(0x80 | (c >> 6 & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    } else {
      *p++ = char(0xF0 | c >> 18);
      *p++ = char(0x80 | (c >> 12 & 0x3F));
      *p++ = char(0x80 | (c >> 6 & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    }
  }
  // Cuts off the part of the worst-case size that was not written; text already in `out` stays in
  // front.
  out.resize(size_t(p - out.data()));
}

}  // namespace kestrel::cp
