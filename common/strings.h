// Small text helpers used across the programs.
#pragma once
#include <string>
#include <string_view>

namespace kestrel {

// ASCII lower case; other bytes (UTF-8 included) stay as they are.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The part of a path after its last '/' or '\'.
inline std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kestrel
