// The kana rule: an archive whose full path holds one of these kana has its entry names read
// with code page 932 instead of the document's code page.
#pragma once
#include <span>
#include <string_view>

namespace kestrel {

std::span<const char16_t> KanaCodePageTable();
bool IsKanaOfTable(char32_t c);
bool PathHasKana(std::string_view utf8Path);
// 932 when the path holds a kana of the table, else the given code page.
int CodePageForArchive(std::string_view utf8Path, int defaultCodePage);

}  // namespace kestrel
