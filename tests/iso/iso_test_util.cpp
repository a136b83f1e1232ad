/*
 * Makes disc images from a generated tree with mastering tools, from a finished image with a
 * wrapping script, or byte by byte through HandIso, and lists images through isoinfo and the
 * project's own reader. xorriso's extraction gives a reference tree on disk, which TreeList turns
 * into the same kind of listing. A source tree has to exist before an image is mastered from it,
 * and an image before it is wrapped, listed or extracted. The listings come back sorted by name,
 * so a test can compare two vectors directly.
 */
#include "tests/iso/iso_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "formats/iso_reader.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

namespace {

std::string Content(size_t size, uint32_t seed) {
  std::string s = RandomBytes(size, seed);
  // The numbered files start at 0 * 37 = 0 bytes, so an empty string has to pass through here
  // untouched.
  if (!s.empty()) s[0] = 'K';  // LCD filler bytes are 00 and "S": no file may start with one
  return s;
}

}  // namespace

void MakeSourceTree(const std::string& root) {
  namespace sfs = std::filesystem;
  // Deeper than the 8 levels a primary volume holds: mastering tools relocate it there.
  const std::string deep = "/docs/sub/inner/l4/l5/l6/l7/l8/l9/l10";
  sfs::create_directories(root + deep);
  sfs::create_directories(root + "/자료");
  sfs::create_directories(root + "/many");
  sfs::create_directories(root + "/boot");
  sfs::create_directories(root + "/emptydir");
  WriteFile(root + "/readme.txt", "Kestrel test image\n");
  WriteFile(root + "/empty.dat", "");
  WriteFile(root + "/docs/five.bin", Content(5000, 1));
  WriteFile(root + "/docs/large.bin", Content(300000, 7));  // more sectors than one read takes
  WriteFile(root + "/docs/sub/inner/deep.txt", Content(2048, 2));
  WriteFile(root + deep + "/deepest.txt", Content(10, 6));
  WriteFile(root + "/docs/sub/zero", "");
  WriteFile(root + "/자료/한글 문서.txt", Content(3000, 3));
  WriteFile(root + "/" + std::string(90, 'L') + ".txt", Content(100, 4));
  WriteFile(root + "/boot/boot.img", Content(4 * 2048, 5));
  // Sizes run from 0 to 69 * 37 = 2553 bytes, passing the 2048 of one sector at i = 56. Even with
  // names cut to 12 characters a record takes 46 bytes, and 70 of them make 3220, more than one
  // directory sector.
  for (int i = 0; i < 70; ++i)
    WriteFile(root + "/many/a_fairly_long_file_name_number_" + std::to_string(i) + ".dat", Content(i * 37, 10 + i));
}

void MakeIso(const std::string& tool, const std::string& options, const std::string& source, const std::string& out) {
  std::string cmd = tool == "xorriso" ? "xorriso -as mkisofs" : "genisoimage -input-charset utf-8";
  cmd += " -quiet " + options + " -o " + Quote(out) + " " + Quote(source);
  auto r = Run(cmd);
  ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.out;
}

std::vector<ListedEntry> IsoinfoList(const std::string& image, const std::string& flag) {
  auto r = Run("isoinfo -l " + flag + " -i " + Quote(image));
  // A function that returns a value cannot use ASSERT, so a failed run is recorded and the output
  // is parsed all the same.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<ListedEntry> out;
  std::istringstream in(r.out);
  std::string line, dir;
  const std::string head = "Directory listing of ";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) == 0) {
      dir = line.substr(head.size());
      while (!dir.empty() && dir.back() == ' ') dir.pop_back();
      // isoinfo heads the folder docs with "/docs/"; without the first slash, dir + name gives
      // "docs/five.bin", the form TreeList produces, and the root becomes an empty prefix.
      if (!dir.empty() && dir[0] == '/') dir.erase(0, 1);
      continue;
    }
    size_t close = line.find("]  ");
    if (line.size() < 11 || close == std::string::npos) continue;
    std::string name = line.substr(close + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    ListedEntry e;
    e.folder = line[0] == 'd';
    std::istringstream fields(line.substr(10));
    int links, uid, gid;
    // Folders keep the size isoinfo prints, while TreeList gives them 0, and operator== compares
    // sizes too.
    fields >> links >> uid >> gid >> e.size;
    e.name = dir + name;
    out.push_back(e);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void OracleExtract(const std::string& image, const std::string& dir) {
  auto r = Run("xorriso -osirrox on -indev " + Quote(image) + " -extract / " + Quote(dir));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // xorriso leaves its extracted tree read-only; comparisons and clean-up need to write.
  Run("chmod -R u+w " + Quote(dir));
  // xorriso takes any file that shares the boot catalog's block for the catalog and writes the
  // catalog's 2048 bytes for it; genisoimage gives an empty file that block. isoinfo shows such a
  // file empty, and so must the reference.
  for (const auto& e : IsoinfoList(image, "-R")) {
    std::string path = dir + "/" + e.name;
    if (e.folder || e.size != 0 || !std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) continue;
    // Truncating would stamp the file with the current time, so the extracted time is saved and
    // put back.
    auto time = std::filesystem::last_write_time(path);
    std::filesystem::resize_file(path, 0);
    std::filesystem::last_write_time(path, time);
  }
}

std::vector<ListedEntry> TreeList(const std::string& root) {
  std::vector<ListedEntry> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    ListedEntry l;
    l.name = std::filesystem::relative(e.path(), root).string();
    l.folder = e.is_directory();
    l.size = l.folder ? 0 : e.file_size();
    out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<ListedEntry> ReaderList(const std::string& image) {
  io::InputFile input;
  EXPECT_TRUE(input.Open(image));
  CIsoReader reader;
  std::vector<ListedEntry> out;
  if (io::Status s = reader.Open(input); !s.ok()) {
    ADD_FAILURE() << image << ": " << s.detail();
    return out;
  }
  for (const formats::Member& m : reader.Members()) {
    if (!m.listed) continue;
    ListedEntry e;
    e.name = m.name;
    e.size = m.size;
    e.folder = m.isFolder;
    out.push_back(e);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void WrapImage(const std::string& kind, const std::string& iso, const std::string& out, int lead) {
  std::string cmd = SystemPython() + " " + Quote(KESTREL_ISO_WRAP) + " " + kind + " " +
                    Quote(iso) + " " + Quote(out);
  if (lead) cmd += " --lead " + std::to_string(lead);
  auto r = Run(cmd);
  ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.out;
}

// High byte first: U+D55C becomes D5 5C.
std::string Ucs2(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += char(c >> 8), out += char(c & 0xFF);
  return out;
}

// Little-endian copy, then big-endian: 20 becomes 14 00 00 00 00 00 00 14, the lowest byte landing
// at both ends.
static void Both32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    s[at + i] = char((v >> (8 * i)) & 0xFF);
    s[at + 7 - i] = char((v >> (8 * i)) & 0xFF);
  }
}

static void Both16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF), s[at + 1] = char(v >> 8);
  s[at + 2] = char(v >> 8), s[at + 3] = char(v & 0xFF);
}

std::string HandIso::Record(std::string_view id, uint32_t extent, uint32_t size, uint8_t flags,
                            std::string_view systemUse) {
  // System use has to start at an even offset: a 12-byte id ends at 45 and gets a pad byte, a
  // 1-byte id ends at 34 and gets none. The length field is a single byte, so the whole record
  // must stay within 255.
  size_t pad = id.size() % 2 == 0 ? 1 : 0;
  std::string r(33 + id.size() + pad + systemUse.size(), '\0');
  r[0] = char(r.size());
  Both32(r, 2, extent);
  Both32(r, 10, size);
  r[18] = 108, r[19] = 1, r[20] = 1;  // 2008-01-01 00:00:00
  r[25] = char(flags);
  Both16(r, 28, 1);
  r[32] = char(id.size());
  r.replace(33, id.size(), id);
  r.replace(33 + id.size() + pad, systemUse.size(), systemUse);
  return r;
}

void HandIso::Put(uint64_t offset, std::string_view data) {
  // Grows the image when needed, with zeros in any gap, and never shrinks it; earlier bytes in the
  // range are overwritten.
  if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
  bytes.replace(offset, data.size(), data);
}

void HandIso::Descriptor(uint32_t sector, uint8_t type, uint32_t rootExtent, uint32_t rootSize,
                         std::string_view escapes, uint8_t volumeFlags, std::string_view volumeId) {
  std::string d(2048, '\0');
  d[0] = char(type);
  d.replace(1, 5, "CD001");
  d[6] = 1;
  d[7] = char(volumeFlags);
  d.replace(8, 32, std::string(32, ' '));
  std::string vid(volumeId);
  vid.resize(32, ' ');
  d.replace(40, 32, vid);
  Both32(d, 80, 64);
  d.replace(88, escapes.size(), escapes);
  Both16(d, 120, 1);
  Both16(d, 124, 1);
  Both16(d, 128, 2048);
  // The explicit length 1 keeps the NUL as the id; from a plain literal the view would be empty.
  // The record is then 33 + 1 = 34 bytes, just the field's size.
  d.replace(156, 34, Record(std::string_view("\0", 1), rootExtent, rootSize, 2));
  // Each date field is 17 bytes; the last, the zone offset, stays 0.
  for (int at : {813, 830, 847, 864}) d.replace(at, 16, "2008010100000000");
  d[881] = 1;
  PutSector(sector, d);
}

void HandIso::Terminator(uint32_t sector) {
  std::string d(2048, '\0');
  d[0] = char(255);
  d.replace(1, 5, "CD001");
  d[6] = 1;
  PutSector(sector, d);
}

void HandIso::Directory(uint32_t sector, uint32_t self, uint32_t parent, const std::vector<std::string>& records,
                        std::string_view dotSystemUse, uint32_t size) {
  std::string dir = Record(std::string_view("\0", 1), self, size, 2, dotSystemUse) +
                    Record(std::string_view("\1", 1), parent, 2048, 2);
  // Records are joined with no padding at sector edges, so a list longer than a sector may leave
  // one across an edge.
  for (const auto& r : records) dir += r;
  Put(uint64_t(sector) * 2048, dir);
  if (bytes.size() < (uint64_t(sector) * 2048 + size)) bytes.resize(uint64_t(sector) * 2048 + size, '\0');
}

HandIso HandIso::Simple(const std::vector<std::string>& rootRecords, std::string_view dotSystemUse) {
  HandIso iso;
  iso.Descriptor(16, 1, 20);
  iso.Terminator(17);
  iso.Directory(20, 20, 20, rootRecords, dotSystemUse);
  // max keeps a root directory that runs past 40 sectors from being cut off.
  iso.bytes.resize(std::max<size_t>(iso.bytes.size(), 40 * 2048), '\0');
  return iso;
}

}  // namespace kestrel::test
