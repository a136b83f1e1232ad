// Entry names as the user picked them in the list, matched against the members of an archive, and
// the date an overwrite question shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace kestrel::output {

// A member's name as the list shows it: leading separators gone and, where '\' parts folders,
// every '/' made '\'. In POSIX formats '\' is a character of the name: "a\b" and "a/b" stay two.
std::string NormalizeEntryName(const std::string& name,
                               fs::NameSeparators separators = fs::NameSeparators::SlashAndBackslash);

// Whether `name` is one of `selected`, both normalised the same way; exact and case-sensitive.
bool IsSelectedName(const std::vector<std::string>& selected, const std::string& name,
                    fs::NameSeparators separators = fs::NameSeparators::SlashAndBackslash);

// An entry's time as the overwrite question shows it, in local time ("2024-3-5 오후 1:5:0").
std::string FormatEntryDateText(int64_t unixTime);

}  // namespace kestrel::output
