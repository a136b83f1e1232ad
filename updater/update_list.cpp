/*
 * Parses the text files that steer an update and checks them against each other. A list is cut
 * into lines, where a date line opens a block and the file lines after it fill it; the hash list
 * becomes a sorted map keyed by block and name. Checking a block against that map relies on the
 * sorting, which puts one block's keys side by side. The small version files decide whether an
 * update runs.
 */
#include "updater/update_list.h"

#include <set>

#include "platform/fs.h"
#include "updater/file_replace.h"

namespace kestrel::updater {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\n\nb" gives a, an empty line and b, while "a\n" gives just a: a final line end adds no
  // empty line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
  auto text = fs::ReadFile(path);
  if (!text || text->empty()) return std::nullopt;
  return SplitLines(*text).front();
}

bool IsVersionHeader(std::string_view line) {
  if (line.size() != 10 || line[4] != '-' || line[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (line[i] < '0' || line[i] > '9') return false;
  const int month = (line[5] - '0') * 10 + (line[6] - '0');
  const int day = (line[8] - '0') * 10 + (line[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsFileLine(std::string_view line) { return !IsVersionHeader(line) && line.size() >= 2; }

namespace {

VersionBlock BlockAt(const std::vector<std::string>& lines, size_t header) {
  VersionBlock block{lines[header], {}};
  for (size_t i = header + 1; i < lines.size() && IsFileLine(lines[i]); ++i) block.files.push_back(lines[i]);
  return block;
}

}  // namespace

std::optional<VersionBlock> FindVersionBlock(const std::vector<std::string>& lines, std::string_view versionId) {
  // The header test keeps a file line or an empty version id from matching; of two equal headers
  // the first wins.
  for (size_t i = 0; i < lines.size(); ++i)
    if (IsVersionHeader(lines[i]) && lines[i] == versionId) return BlockAt(lines, i);
  return std::nullopt;
}

std::optional<VersionBlock> FirstVersionBlock(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (IsVersionHeader(lines[i])) return BlockAt(lines, i);
  return std::nullopt;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so that UTF-8 bytes of 0x80 and above pass instead of comparing as negative numbers
  // below 0x20.
  for (unsigned char ch : name)
    if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  return true;
}

Pacing PacingFor(int64_t fileSize) {
  Pacing p;
  // A file of 100000 bytes gets 127 steps of 783, one of 100001 gets 41 of 2383, and one of 700001
  // gets 55 of 12727; the division drops the rest.
  p.step = fileSize >= 700001 ? 12727 : fileSize < 100001 ? 783 : 2383;
  p.count = fileSize > 0 ? fileSize / p.step : 0;
  return p;
}

std::optional<Manifest> ParseManifest(std::string_view text) {
  Manifest manifest;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty()) continue;
    // 67 is 64 hex digits, two separator characters and at least one character of name.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return std::nullopt;
    std::string hex = line.substr(0, 64);
    for (char& ch : hex) {
      if (ch >= 'A' && ch <= 'F') ch = char(ch - 'A' + 'a');
      if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return std::nullopt;
    }
    // emplace refuses a key it already holds, so a repeated name rejects the whole text rather
    // than leaving two digests to choose from.
    if (!manifest.emplace(line.substr(66), hex).second) return std::nullopt;
  }
  return manifest;
}

namespace {

std::string BlockPrefix(std::string_view block) { return ManifestKey(block, ""); }

}  // namespace

bool ManifestHasBlock(const Manifest& manifest, std::string_view block) {
  const std::string prefix = BlockPrefix(block);
  // lower_bound lands on the first key not below a prefix such as "2024-01-05/"; if that key does
  // not begin with the prefix, no key does.
  auto it = manifest.lower_bound(prefix);
  return it != manifest.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::string CompareBlockWithManifest(const VersionBlock& block, const Manifest& manifest) {
  std::set<std::string> listed;
  for (const std::string& name : block.files) {
    if (!manifest.count(ManifestKey(block.header, name))) return name + " is not in " + kManifestName;
    listed.insert(name);
  }
  const std::string prefix = BlockPrefix(block.header);
  // The loop above found list names missing from the map; this one walks the block's keys for
  // names missing from the list.
  for (auto it = manifest.lower_bound(prefix); it != manifest.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    const std::string name = it->first.substr(prefix.size());
    if (!listed.count(name)) return "update.lst lacks " + name + " that " + kManifestName + " names for " + block.header;
  }
  return {};
}

int CheckSetupFlag(const std::string& folder) {
  const std::string path = folder + "kestrel.dat";
  if (!fs::Exists(path)) {
    fs::WriteFileAtomic(path, "setup=off");
    return 0;
  }
  auto line = ReadFirstLine(path);
  return line && *line == "setup=off" ? 0 : 1;
}

int IsUpdateNeeded(const std::string& folder, std::string& installedId, std::string& newestId) {
  auto newest = ReadFirstLine(folder + "update.dat");
  auto installed = ReadFirstLine(folder + "current.dat");
  newestId = newest.value_or("");
  installedId = installed.value_or("");
  // A missing or empty file on either side also gives 1, with its id left as an empty string for
  // the caller.
  return newest && installed && *newest == *installed ? 0 : 1;
}

bool MarkInstalledVersion(const std::string& updateDat, const std::string& currentDat) {
  auto content = fs::ReadFile(updateDat);
  return content && WriteFileDurably(currentDat, *content);
}

}  // namespace kestrel::updater
