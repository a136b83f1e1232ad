/*
 * Finds a free path by counting up from 2 until a candidate is not taken. MakeUniqueName cuts the
 * path into folder, stem and extension, drops an old counter from the stem, then tests each
 * candidate with the caller's check, or on the disk when none is given. Nothing is created on the
 * way.
 */
#include "common/unique_name.h"

#include <sys/stat.h>

namespace kestrel {

namespace {

bool PathExists(const std::string& path) {
  // lstat looks at the link itself, so a link whose target is gone still counts as a taken name.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes a trailing "(digits)" from a stem.
std::string WithoutCounter(const std::string& stem) {
  if (stem.size() < 3 || stem.back() != ')') return stem;
  size_t open = stem.find_last_of('(');
  // At least one digit is needed: "a()" stays whole.
  if (open == std::string::npos || open + 2 > stem.size() - 1) return stem;
  for (size_t i = open + 1; i + 1 < stem.size(); ++i)
    if (stem[i] < '0' || stem[i] > '9') return stem;
  return stem.substr(0, open);
}

}  // namespace

std::string MakeUniqueName(const std::string& path, const std::function<bool(const std::string&)>& exists) {
  auto there = [&](const std::string& p) { return exists ? exists(p) : PathExists(p); };
  if (!there(path)) return path;
  size_t slash = path.find_last_of('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // A leading dot (".profile") starts the name; it is no extension.
  bool hasExt = dot != std::string::npos && dot > nameStart;
  std::string folder = path.substr(0, nameStart);
  std::string stem = WithoutCounter(path.substr(nameStart, (hasExt ? dot : path.size()) - nameStart));
  std::string ext = hasExt ? path.substr(dot) : std::string();
  for (unsigned long long n = 2;; ++n) {
    std::string candidate = folder + stem + "(" + std::to_string(n) + ")" + ext;
    if (!there(candidate)) return candidate;
  }
}

}  // namespace kestrel
