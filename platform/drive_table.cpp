/*
 * Builds a letter-sorted table of drives, either from tab-separated text or by scanning a device
 * folder for optical drives, and answers questions about it. Current picks the source, and both
 * builders insert through Add, which keeps letters unique and in order. Lookups by root text pass
 * through LetterOf and then Find, so spelling rules live in one place. The free functions at the
 * end turn a found Drive into display text or a burning address.
 */
#include "platform/drive_table.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kestrel::drives {
namespace {

// Text made only of blanks gives an empty string. The end index is inclusive, hence the + 1 in the
// length.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<DriveType> ParseType(const std::string& t) {
  static const struct { const char* name; DriveType type; } kNames[] = {
      {"removable", kDriveRemovable}, {"fixed", kDriveFixed}, {"remote", kDriveRemote},
      {"cdrom", kDriveCdRom},         {"optical", kDriveCdRom}, {"ramdisk", kDriveRamDisk},
  };
  std::string lower;
  for (char c : t) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& n : kNames)
    if (lower == n.name) return n.type;
  // A single digit is cast straight to the enum, so "5" becomes kDriveCdRom. "0", "1" and "7" give
  // nothing, and Parse then drops the line.
  if (lower.size() == 1 && lower[0] >= '2' && lower[0] <= '6') return DriveType(lower[0] - '0');
  return std::nullopt;
}

// Empty fields are kept, so "D<TAB><TAB>x" gives three fields and later ones keep their position.
// Even an empty line gives one field, which Parse rejects as too few.
std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(std::string(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return out;
}

}  // namespace

std::optional<char> LetterOf(std::string_view root) {
  if (root.empty()) return std::nullopt;
  char c = root[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  // For "d:\" the rest is ":\", then "\", then empty, so 'D' is returned. "D\" fails because a
  // separator counts only after a colon, and "D:\x" fails because text is left over.
  std::string_view rest = root.substr(1);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  else if (!rest.empty()) return std::nullopt;
  if (!rest.empty() && (rest == "\\" || rest == "/")) rest = {};
  if (!rest.empty()) return std::nullopt;
  return c;
}

// The first drive for a letter wins. lower_bound relies on the vector being sorted already, so
// every insertion has to come through here.
void DriveTable::Add(Drive d) {
  if (Find(d.letter)) return;
  auto at = std::lower_bound(drives_.begin(), drives_.end(), d.letter,
                             [](const Drive& x, char l) { return x.letter < l; });
  drives_.insert(at, std::move(d));
}

DriveTable DriveTable::Parse(std::string_view text) {
  DriveTable t;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a final newline the remaining text becomes empty, which ends the loop after this
    // last line.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fields = SplitTabs(line);
    if (fields.size() < 3) continue;
    auto letter = LetterOf(Trim(fields[0]));
    auto type = ParseType(Trim(fields[1]));
    std::string backing = Trim(fields[2]);
    if (!letter || !type || backing.empty()) continue;
    t.Add(Drive{*letter, *type, backing, fields.size() > 3 ? Trim(fields[3]) : std::string()});
  }
  return t;
}

DriveTable DriveTable::FromSystem(const std::string& devFolder, const std::string& sysBlockFolder) {
  DriveTable t;
  t.Add(Drive{'C', kDriveFixed, "/", {}});
  std::vector<int> numbers;
  if (DIR* d = ::opendir(devFolder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // At least one digit must follow "sr": "sr0" passes, "sr" does not.
      if (name.size() < 3 || name.compare(0, 2, "sr") != 0) continue;
      if (name.find_first_not_of("0123456789", 2) != std::string::npos) continue;
      numbers.push_back(std::atoi(name.c_str() + 2));
    }
    ::closedir(d);
  }
  // Directory order is arbitrary, and sorting numbers rather than names puts sr10 after sr2.
  // Letters then follow position, not number: sr0 and sr3 become D and E.
  std::sort(numbers.begin(), numbers.end());
  char letter = 'D';
  for (int n : numbers) {
    if (letter > 'Z') break;
    std::string sr = "sr" + std::to_string(n);
    std::string model;
    std::ifstream f(sysBlockFolder + "/" + sr + "/device/model");
    if (f) std::getline(f, model);
    t.Add(Drive{letter++, kDriveCdRom, devFolder + "/" + sr, Trim(model)});
  }
  return t;
}

DriveTable DriveTable::Current() {
  // A variable that is set but empty counts as absent.
  if (const char* v = std::getenv("KESTREL_DRIVE_TABLE"); v && *v) return Parse(v);
  return FromSystem();
}

uint32_t DriveTable::LogicalDrives() const {
  uint32_t mask = 0;
  // Drives C and D set bits 2 and 3, giving 0xC.
  for (const auto& d : drives_) mask |= 1u << (d.letter - 'A');
  return mask;
}

// The pointer refers into drives_, so it is valid only while the table lives and is not changed.
const Drive* DriveTable::Find(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  for (const auto& d : drives_)
    if (d.letter == letter) return &d;
  return nullptr;
}

const Drive* DriveTable::FindRoot(std::string_view root) const {
  auto l = LetterOf(root);
  return l ? Find(*l) : nullptr;
}

DriveType DriveTable::TypeOf(std::string_view root) const {
  const Drive* d = FindRoot(root);
  return d ? d->type : kDriveNoRootDir;
}

std::vector<char> DriveTable::OpticalLetters() const {
  std::vector<char> out;
  for (const auto& d : drives_)
    if (d.type == kDriveCdRom) out.push_back(d.letter);
  return out;
}

std::string DisplayName(const Drive& drive, std::string_view volumeLabel) {
  std::string letter = std::string(1, drive.letter) + ":";
  if (drive.type != kDriveCdRom) return drive.backing + " (" + letter + ")";
  // An optical drive D with no model and the label "MUSIC" gives "CD/DVD (D:) MUSIC".
  std::string out = (drive.model.empty() ? std::string("CD/DVD") : drive.model) + " (" + letter + ")";
  if (!volumeLabel.empty()) out += " " + std::string(volumeLabel);
  return out;
}

std::string BurnAddress(const Drive& drive) {
  struct stat st;
  if (::stat(drive.backing.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return drive.backing;
  // A path under /dev/ keeps its plain form even when stat fails, for instance because the node is
  // absent.
  if (drive.backing.rfind("/dev/", 0) == 0) return drive.backing;
  return "stdio:" + drive.backing;
}

}  // namespace kestrel::drives
