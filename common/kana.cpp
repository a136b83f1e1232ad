/*
 * Chooses the code page for an archive's entry names by looking for certain kana in its path.
 * CodePageForArchive asks PathHasKana, which converts the path to UTF-16 and tests its units one
 * by one with IsKanaOfTable; a single hit decides. The table is a list with gaps and not a Unicode
 * range, so a path whose only kana are absent from it keeps the default code page.
 */
#include "common/kana.h"

#include <algorithm>

#include "platform/codepage.h"

namespace kestrel {
namespace {

// The 112 kana of the rule; U+3042 and U+30A5, among others, are deliberately absent.
constexpr char16_t kKana[] = {
    u'\u3044', u'\u3046', u'\u3048', u'\u304A', u'\u304B', u'\u304D', u'\u304F', u'\u3051', u'\u3053', u'\u3055',
    u'\u3057', u'\u3058', u'\u3059', u'\u305B', u'\u305D', u'\u305F', u'\u3061', u'\u3063', u'\u3064', u'\u3066',
    u'\u3068', u'\u306A', u'\u306B', u'\u306C', u'\u306D', u'\u306E', u'\u306F', u'\u3072', u'\u3075', u'\u3078',
    u'\u307B', u'\u307E', u'\u307F', u'\u3080', u'\u3081', u'\u3082', u'\u3084', u'\u3086', u'\u3088', u'\u3089',
    u'\u308A', u'\u308B', u'\u308C', u'\u308D', u'\u308F', u'\u3092', u'\u3093', u'\u30A1', u'\u30A2', u'\u30A3',
    u'\u30A4', u'\u30A6', u'\u30AA', u'\u30AC', u'\u30AD', u'\u30AE', u'\u30AF', u'\u30B0', u'\u30B1', u'\u30B2',
    u'\u30B3', u'\u30B4', u'\u30B5', u'\u30B6', u'\u30B7', u'\u30B8', u'\u30B9', u'\u30BA', u'\u30BB', u'\u30BC',
    u'\u30BD', u'\u30BE', u'\u30BF', u'\u30C0', u'\u30C1', u'\u30C2', u'\u30C5', u'\u30C6', u'\u30C7', u'\u30C8',
    u'\u30C9', u'\u30CA', u'\u30CB', u'\u30CC', u'\u30CD', u'\u30CE', u'\u30D0', u'\u30D1', u'\u30D2', u'\u30D3',
    u'\u30D4', u'\u30D5', u'\u30D6', u'\u30D9', u'\u30DA', u'\u30DC', u'\u30DD', u'\u30DE', u'\u30DF', u'\u30E0',
    u'\u30E1', u'\u30E2', u'\u30E4', u'\u30E6', u'\u30E8', u'\u30E9', u'\u30EA', u'\u30EB', u'\u30EC', u'\u30EF',
    u'\u30F2', u'\u30F3',
};

}  // namespace

std::span<const char16_t> KanaCodePageTable() { return kKana; }

bool IsKanaOfTable(char32_t c) {
  // The range test must come before the narrowing cast: U+13044 would otherwise be cut to 0x3044
  // and match the table.
  return c <= 0xFFFF && std::find(std::begin(kKana), std::end(kKana), char16_t(c)) != std::end(kKana);
}

bool PathHasKana(std::string_view utf8Path) {
  // A character above U+FFFF arrives as two surrogates, D800 to DFFF, which match nothing in the
  // table, so testing single units is enough.
  for (char16_t c : cp::Utf8ToUtf16(utf8Path))
    if (IsKanaOfTable(c)) return true;
  return false;
}

int CodePageForArchive(std::string_view utf8Path, int defaultCodePage) {
  return PathHasKana(utf8Path) ? cp::kJapanese : defaultCodePage;
}

}  // namespace kestrel
