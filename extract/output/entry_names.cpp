/*
 * Puts picked names and member names into one spelling before comparing them, and words entry
 * times.
 */
#include "extract/output/entry_names.h"

#include <algorithm>

#include "common/date_text.h"
#include "common/wintime.h"

namespace kestrel::output {

std::string NormalizeEntryName(const std::string& name, fs::NameSeparators separators) {
  // For "//" the search gives npos; min cuts it to size(), so substr returns "" instead of
  // throwing.
  if (separators == fs::NameSeparators::SlashOnly) return name.substr(std::min(name.find_first_not_of('/'), name.size()));
  std::string out = name;
  // Converted before stripping, so mixed leading separators go too: "/\a/b" ends as "a\b".
  for (char& c : out)
    if (c == '/') c = '\\';
  return out.substr(std::min(out.find_first_not_of('\\'), out.size()));
}

bool IsSelectedName(const std::vector<std::string>& selected, const std::string& name, fs::NameSeparators separators) {
  const std::string wanted = NormalizeEntryName(name, separators);
  // An empty selection matches nothing.
  return std::any_of(selected.begin(), selected.end(),
                     [&](const std::string& sel) { return NormalizeEntryName(sel, separators) == wanted; });
}

std::string FormatEntryDateText(int64_t unixTime) {
  return FormatDateText(wintime::UnixToLocalSystemTime(unixTime), HourZero::AsZero);
}

}  // namespace kestrel::output
