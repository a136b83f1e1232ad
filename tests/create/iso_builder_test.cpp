// The ISO image builder, checked with isoinfo, bsdtar and xorriso, our own reader, and the bytes
// of the image itself; sources that go wrong before and while they are copied, stops and targets
// that cannot be written.
#include "create/iso_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "formats/iso_reader.h"
#include "io/endian.h"
#include "platform/codepage.h"
#include "tests/support/test_support.h"

using namespace kestrel::test;
namespace create = kestrel::create;
namespace sfs = std::filesystem;
using create::CIsoImageBuilder;

namespace {

constexpr std::time_t kBuildTime = 1772600767;  // 2026-03-04 05:06:07 UTC

std::string Cp949(const std::string& utf8) { return kestrel::cp::FromUtf8(utf8, 949); }

// Builds `target` from the chosen paths as the new-archive command lists them.
kestrel::io::Status BuildImage(CIsoImageBuilder& b, const std::vector<std::string>& chosen, const std::string& target,
                               create::IIsoBuildObserver* observer = nullptr) {
  std::vector<create::IsoSourceEntry> list = create::BuildIsoSourceList(chosen, sfs::path(chosen[0]).parent_path());
  b.AllocEntries(list.size());
  for (size_t i = 0; i < list.size(); ++i) static_cast<create::IsoSourceEntry&>(b.Entries()[i]) = list[i];
  b.SetObserver(observer);
  b.SetBuildTime(kBuildTime);
  return b.Build(target);
}

// The files below a source folder as an image holds them: names in code page 949, a file name
// without a dot with one at its end (dropped when `trailingDot` is false), folders with no file
// at any depth left out. Relative path -> bytes.
std::map<std::string, std::string> ExpectedFiles(const std::string& root, const std::string& prefix, bool trailingDot) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = sfs::relative(e.path(), root).string();
    std::string name = e.path().filename().string();
    if (trailingDot && name.find('.') == std::string::npos) rel += ".";
    out[Cp949(prefix + rel)] = ReadFile(e.path().string());
  }
  return out;
}

std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[sfs::relative(e.path(), root).string()] = ReadFile(e.path().string());
  return out;
}

std::set<std::string> FoldersUnder(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_directory()) out.insert(sfs::relative(e.path(), root).string());
  return out;
}

// Every file our reader extracts: name (UTF-8, '/') -> bytes.
std::map<std::string, std::string> ReaderFiles(const std::string& image) {
  kestrel::io::InputFile input;
  EXPECT_TRUE(input.Open(image));
  kestrel::CIsoReader reader;
  std::map<std::string, std::string> out;
  kestrel::io::Status s = reader.Open(input);
  EXPECT_TRUE(s.ok()) << s.detail();
  if (!s.ok()) return out;
  for (size_t i = 0; i < reader.Members().size(); ++i) {
    const auto& m = reader.Members()[i];
    if (m.isFolder) continue;
    kestrel::io::StringSink sink;
    EXPECT_TRUE(reader.Extract(i, sink, {}).ok()) << m.name;
    std::string name = m.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    out[name] = sink.bytes;
  }
  return out;
}

std::map<std::string, std::string> Utf8Names(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files) out[kestrel::cp::ToUtf8(name, 949)] = bytes;
  return out;
}

// Names first, so that a failure shows names rather than megabytes.
void ExpectSameFiles(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
  std::vector<std::string> gotNames, wantNames;
  for (const auto& f : got) gotNames.push_back(f.first);
  for (const auto& f : want) wantNames.push_back(f.first);
  ASSERT_EQ(gotNames, wantNames);
  for (const auto& [name, bytes] : want) EXPECT_TRUE(got.at(name) == bytes) << name;
}

int CountLines(const std::string& text, const std::string& needle) {
  int count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) ++count;
  return count;
}

// One directory record as it lies in the image.
struct RawRecord {
  std::string id;
  uint32_t extent = 0, length = 0;
  uint8_t flags = 0;
};

// The records of a directory, failing the test on one that crosses a sector.
std::vector<RawRecord> RawDirectory(const std::string& image, uint32_t extent, uint32_t length) {
  std::vector<RawRecord> out;
  uint64_t base = uint64_t(extent) * 2048;
  for (uint64_t off = 0; off < length;) {
    uint8_t len = uint8_t(image[base + off]);
    if (len == 0) {
      off = (off / 2048 + 1) * 2048;
      continue;
    }
    EXPECT_EQ(off / 2048, (off + len - 1) / 2048) << "record at " << off << " of the directory at " << extent;
    const char* r = image.data() + base + off;
    out.push_back({std::string(r + 33, uint8_t(r[32])), kestrel::io::GetLe32(r + 2), kestrel::io::GetLe32(r + 10),
                   uint8_t(r[25])});
    EXPECT_EQ(kestrel::io::GetBe32(r + 6), out.back().extent);
    EXPECT_EQ(kestrel::io::GetBe32(r + 14), out.back().length);
    off += len;
  }
  return out;
}

class IsoBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    // Korean names, an empty file, a name without an extension, several dots, nesting; a folder
    // with only empty folders in it is left out of the image.
    sfs::create_directories(src + "/photos/2007/summer");
    sfs::create_directories(src + "/한글 폴더");
    sfs::create_directories(src + "/hollow/inner");
    sfs::create_directories(src + "/upper/middle");
    WriteFile(src + "/photos/a.jpg", RandomBytes(5000, 1));
    WriteFile(src + "/photos/README", "no extension\n");
    WriteFile(src + "/photos/2007/summer/beach.tar.gz", RandomBytes(300000, 2));
    WriteFile(src + "/photos/2007/empty.dat", "");
    WriteFile(src + "/한글 폴더/문서.txt", RandomBytes(2048, 3));
    WriteFile(src + "/한글 폴더/메모", RandomBytes(10, 4));
    WriteFile(src + "/upper/middle/deep.bin", RandomBytes(4097, 5));
    WriteFile(dir / "top.txt", "a chosen file\n");
  }
  std::vector<std::string> Chosen() const {
    return {dir / "top.txt", src + "/photos", src + "/한글 폴더", src + "/hollow", src + "/upper"};
  }
  // The image's files, folder by folder, with the chosen folders at the root.
  std::map<std::string, std::string> Expected(bool trailingDot) const {
    std::map<std::string, std::string> all = {{"top.txt", ReadFile(dir / "top.txt")}};
    for (const char* f : {"photos", "한글 폴더", "upper"}) all.merge(ExpectedFiles(src + "/" + f, std::string(f) + "/", trailingDot));
    return all;
  }

  TempDir dir;
  std::string src;
};

TEST_F(IsoBuilderTest, ToolsReadTheTreeBackByteForByte) {
  CIsoImageBuilder b;
  const std::string image = dir / "backup.iso";
  ASSERT_TRUE(BuildImage(b, Chosen(), image).ok());
  EXPECT_TRUE(b.LeftOut().empty());
  EXPECT_EQ(sfs::file_size(image), uint64_t(b.VolumeSectors()) * 2048);

  CommandResult info = kestrel::test::Run("isoinfo -d -i " + Quote(image));
  ASSERT_EQ(info.exitCode, 0) << info.out;
  EXPECT_NE(info.out.find("Volume id: BACKUP\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Logical block size is: 2048"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Volume size is: " + std::to_string(b.VolumeSectors()) + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("KESTREL"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("NO Joliet present"), std::string::npos) << info.out;

  // Long names as they are, no version, a trailing dot where there was no extension.
  CommandResult list = kestrel::test::Run("isoinfo -l -i " + Quote(image));
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_EQ(list.out.find(";1"), std::string::npos) << list.out;
  for (std::string name : {"README.", "beach.tar.gz", "empty.dat", "deep.bin", "top.txt"})
    EXPECT_NE(list.out.find("]  " + name), std::string::npos) << name << "\n" << list.out;
  EXPECT_NE(list.out.find(Cp949("]  메모.")), std::string::npos);
  EXPECT_EQ(list.out.find("hollow"), std::string::npos) << "a folder without files";

  // The path table: the root, photos, 2007, summer, 한글 폴더, upper, middle.
  CommandResult paths = kestrel::test::Run("isoinfo -p -i " + Quote(image));
  ASSERT_EQ(paths.exitCode, 0) << paths.out;
  for (std::string name : {"photos", "2007", "summer", "upper", "middle"})
    EXPECT_EQ(CountLines(paths.out, " " + name), 1) << name << "\n" << paths.out;
  EXPECT_EQ(CountLines(paths.out, Cp949("한글 폴더")), 1) << paths.out;

  // bsdtar drops the trailing dot; xorriso keeps it.
  const std::string byBsdtar = dir / "bsdtar", byXorriso = dir / "xorriso";
  sfs::create_directories(byBsdtar);
  CommandResult bsd = kestrel::test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(byBsdtar));
  ASSERT_EQ(bsd.exitCode, 0) << bsd.out;
  ExpectSameFiles(FilesUnder(byBsdtar), Expected(false));
  EXPECT_EQ(FoldersUnder(byBsdtar).count("hollow"), 0u);
  CommandResult xo = kestrel::test::Run("xorriso -osirrox on -indev " + Quote(image) + " -extract / " + Quote(byXorriso));
  ASSERT_EQ(xo.exitCode, 0) << xo.out;
  kestrel::test::Run("chmod -R u+w " + Quote(byXorriso));
  // xorriso replaces names it cannot convert with names of its own: those are compared by content.
  auto ascii = [](std::map<std::string, std::string> files, std::vector<std::string>* others) {
    for (auto it = files.begin(); it != files.end();) {
      bool plain = kestrel::cp::IsAscii(it->first) && it->first.find("____") == std::string::npos;
      if (!plain) others->push_back(it->second);
      it = plain ? std::next(it) : files.erase(it);
    }
    std::sort(others->begin(), others->end());
    return files;
  };
  std::vector<std::string> gotOthers, wantOthers;
  ExpectSameFiles(ascii(FilesUnder(byXorriso), &gotOthers), ascii(Expected(true), &wantOthers));
  EXPECT_TRUE(gotOthers == wantOthers);
  EXPECT_EQ(wantOthers.size(), 2u);

  // Our reader decodes the names with the same code page and drops one trailing dot.
  ExpectSameFiles(ReaderFiles(image), Utf8Names(Expected(false)));
}

TEST_F(IsoBuilderTest, SectorsLieWhereTheLayoutPutsThem) {
  // Enough files in one folder to spill its directory over several sectors.
  sfs::create_directories(src + "/many");
  for (int i = 0; i < 60; ++i) WriteFile(src + "/many/file_with_a_long_name_" + std::to_string(i) + ".dat", std::string(size_t(i), 'x'));
  CIsoImageBuilder b;
  const std::string path = dir / "layout.iso";
  std::vector<std::string> chosen = Chosen();
  chosen.push_back(src + "/many");
  ASSERT_TRUE(BuildImage(b, chosen, path).ok());
  const std::string image = ReadFile(path);
  ASSERT_EQ(image.size() % 2048, 0u);

  EXPECT_EQ(image.substr(0, 16 * 2048), std::string(16 * 2048, '\0'));
  const char* pvd = image.data() + 16 * 2048;
  EXPECT_EQ(std::string(pvd, 7), std::string("\1CD001\1"));
  EXPECT_EQ(std::string(pvd + 40, 32), "LAYOUT" + std::string(26, ' '));
  EXPECT_EQ(kestrel::io::GetLe32(pvd + 80), image.size() / 2048);
  EXPECT_EQ(kestrel::io::GetLe32(pvd + 140), 18u);
  EXPECT_EQ(kestrel::io::GetBe32(pvd + 148), 19u);
  EXPECT_EQ(std::string(pvd + 813, 17), std::string("2026030405060700") + '\0');
  EXPECT_EQ(std::string(image.data() + 17 * 2048, 7), std::string("\xFF" "CD001\1"));
  const uint32_t rootExtent = kestrel::io::GetLe32(pvd + 156 + 2), rootLength = kestrel::io::GetLe32(pvd + 156 + 10);
  EXPECT_EQ(rootExtent, 20u);

  // The L table's first entry is the root at 20 and the M table says the same big-endian.
  const char* l = image.data() + 18 * 2048;
  const char* m = image.data() + 19 * 2048;
  EXPECT_EQ(uint8_t(l[0]), 1);
  EXPECT_EQ(kestrel::io::GetLe32(l + 2), 20u);
  EXPECT_EQ(kestrel::io::GetBe32(m + 2), 20u);
  EXPECT_EQ(kestrel::io::GetLe16(l + 6), 1u);

  // Walk the tree: lengths in whole sectors, dot records, the order of the entries, empty files.
  std::vector<RawRecord> root = RawDirectory(image, rootExtent, rootLength);
  ASSERT_GE(root.size(), 2u);
  EXPECT_EQ(root[0].id, std::string(1, '\0'));
  EXPECT_EQ(root[1].id, std::string(1, '\1'));
  std::vector<std::string> rootNames;
  for (size_t i = 2; i < root.size(); ++i) rootNames.push_back(root[i].id);
  // Chosen files first; then folders in the order their files are first reached, level by level.
  EXPECT_EQ(rootNames, (std::vector<std::string>{"top.txt", "photos", Cp949("한글 폴더"), "many", "upper"}));
  int folders = 0, spilled = 0;
  std::vector<RawRecord> todo(root.begin() + 2, root.end());
  while (!todo.empty()) {
    RawRecord r = todo.back();
    todo.pop_back();
    if (r.flags & 2) {
      ++folders;
      EXPECT_EQ(r.length % 2048, 0u) << r.id;
      if (r.length > 2048) ++spilled;
      std::vector<RawRecord> inner = RawDirectory(image, r.extent, r.length);
      ASSERT_GE(inner.size(), 2u);
      EXPECT_EQ(inner[0].extent, r.extent);
      todo.insert(todo.end(), inner.begin() + 2, inner.end());
      continue;
    }
    EXPECT_EQ(r.flags, 0);
    if (r.length == 0) continue;
    uint64_t at = uint64_t(r.extent) * 2048;
    ASSERT_LE(at + r.length, image.size()) << r.id;
    // The last sector of a file is padded with zeros.
    uint64_t end = (at + r.length + 2047) / 2048 * 2048;
    EXPECT_EQ(image.substr(at + r.length, end - at - r.length), std::string(end - at - r.length, '\0')) << r.id;
  }
  EXPECT_EQ(folders, 7);
  EXPECT_EQ(spilled, 1);
  // Empty files take no sector: the image is the directories plus the sectors of the data.
  uint64_t dataSectors = 0;
  for (const auto& [name, bytes] : Expected(true)) dataSectors += (bytes.size() + 2047) / 2048;
  for (int i = 0; i < 60; ++i) dataSectors += (size_t(i) + 2047) / 2048;
  EXPECT_EQ(image.size() / 2048, b.FirstFileSector() + dataSectors);
}

TEST_F(IsoBuilderTest, ManyFoldersNeedPathTablesOfSeveralSectors) {
  // 1,200 folders (600 with one subfolder each) and 5,000 files.
  const std::string big = dir / "big";
  int files = 0;
  for (int i = 0; i < 600; ++i) {
    std::string top = big + "/folder_" + std::to_string(i), sub = top + "/sub";
    sfs::create_directories(sub);
    int inTop = 4, inSub = i < 200 ? 5 : 4;
    for (int k = 0; k < inTop; ++k, ++files) WriteFile(top + "/f" + std::to_string(k), std::to_string(files));
    for (int k = 0; k < inSub; ++k, ++files) WriteFile(sub + "/g" + std::to_string(k) + ".txt", std::to_string(files));
  }
  ASSERT_EQ(files, 5000);
  CIsoImageBuilder b;
  const std::string image = dir / "big.iso";
  ASSERT_TRUE(BuildImage(b, {big}, image).ok());

  CommandResult paths = kestrel::test::Run("isoinfo -p -i " + Quote(image));
  ASSERT_EQ(paths.exitCode, 0);
  // The root, "big", its 600 folders and their 600 subfolders.
  EXPECT_EQ(CountLines(paths.out, "folder_"), 600);
  EXPECT_EQ(CountLines(paths.out, " sub"), 600);
  EXPECT_EQ(CountLines(paths.out, " big"), 1);
  CommandResult find = kestrel::test::Run("isoinfo -f -i " + Quote(image));
  ASSERT_EQ(find.exitCode, 0);
  int listedFiles = 0;
  std::istringstream in(find.out);
  const std::regex file(R"(/folder_[0-9]+(/sub)?/[fg][0-9](\.txt)?\.?$)");
  for (std::string line; std::getline(in, line);) listedFiles += std::regex_search(line, file) ? 1 : 0;
  EXPECT_EQ(listedFiles, 5000) << find.out.substr(0, 2000);
  // xorriso reads the path table as well and checks the whole image.
  CommandResult check = kestrel::test::Run("xorriso -indev " + Quote(image) + " -find / -type f 2>/dev/null | grep -c \"^'/\"");
  EXPECT_EQ(std::stoi(check.out), 5000) << check.out;
  EXPECT_EQ(ReaderFiles(image).size(), 5000u);
}

TEST(IsoVolumeId, ComesFromTheTargetName) {
  const std::string korean17 = "가나다라마바사아자차카타파하가나다";  // 17 characters, 34 bytes in 949
  struct Case {
    std::string target, id;
  } cases[] = {
      {"/x/backup.iso", "BACKUP"},
      {"/x/my.disc.iso", "MY.DISC"},
      {"/x/.hidden", ".HIDDEN"},
      {"/x/noext", "NOEXT"},
      {"/x/" + std::string(40, 'q') + ".iso", std::string(32, 'Q')},
      {"/x/자료mix.iso", Cp949("자료") + "MIX"},
      {"/x/" + korean17 + ".iso", Cp949(korean17).substr(0, 32)},
      // The 32nd byte would be the first half of a character: the id stops before it.
      {"/x/a" + korean17 + ".iso", "A" + Cp949(korean17).substr(0, 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(CIsoImageBuilder::VolumeIdFor(c.target), c.id) << c.target;
}

// Observer that can act on the sources while the build runs.
struct ScriptedObserver : create::IIsoBuildObserver {
  std::function<bool(const std::string&)> onBegin;
  std::vector<std::string> begun, done;
  uint64_t bytes = 0;
  bool BeginFile(const std::string& path) override {
    begun.push_back(path);
    return onBegin ? onBegin(path) : true;
  }
  bool Progress(uint64_t n) override {
    bytes += n;
    return true;
  }
  void FileDone(const std::string& path) override { done.push_back(path); }
};

TEST_F(IsoBuilderTest, SourcesThatCannotGoInAreLeftOutAndNamed) {
  const std::string odd = dir / "odd";
  sfs::create_directories(odd + "/bad😀folder");
  WriteFile(odd + "/" + std::string(219, 'a') + ".b", "longest name that fits");
  WriteFile(odd + "/" + std::string(222, 'c'), "one byte too long with its dot");
  WriteFile(odd + "/smile😀.txt", "no code page 949 for this");
  WriteFile(odd + "/bad😀folder/inside.txt", "its folder cannot be named");
  WriteFile(odd + "/good.txt", "fine");
  sfs::create_symlink(odd + "/gone", odd + "/dangling");
  ASSERT_EQ(::mkfifo((odd + "/pipe").c_str(), 0600), 0);
  {
    std::ofstream huge(odd + "/huge.bin");
  }
  sfs::resize_file(odd + "/huge.bin", uint64_t(4) << 30);  // sparse: 4 GiB

  CIsoImageBuilder b;
  const std::string image = dir / "odd.iso";
  ASSERT_TRUE(BuildImage(b, {odd}, image).ok());
  std::map<std::string, std::string> why;
  for (const auto& l : b.LeftOut()) why[sfs::path(l.path).filename().string()] = l.reason;
  EXPECT_EQ(why.size(), 6u);
  EXPECT_NE(why[std::string(222, 'c')].find("221"), std::string::npos);
  EXPECT_NE(why["smile😀.txt"].find("949"), std::string::npos);
  EXPECT_NE(why["inside.txt"].find("bad😀folder"), std::string::npos);
  EXPECT_NE(why["dangling"], "");
  EXPECT_NE(why["pipe"].find("regular"), std::string::npos);
  EXPECT_NE(why["huge.bin"].find("4 GiB"), std::string::npos);

  std::map<std::string, std::string> expected = {{"odd/" + std::string(219, 'a') + ".b", "longest name that fits"},
                                                 {"odd/good.txt", "fine"}};
  ExpectSameFiles(ReaderFiles(image), expected);
  const std::string out = dir / "out";
  sfs::create_directories(out);
  ASSERT_EQ(kestrel::test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(out)).exitCode, 0);
  ExpectSameFiles(FilesUnder(out), expected);
}

// "noext" and "noext." both become "noext." in the image: the second gets a count, so neither
// hides the other; the same name in another folder is no collision.
TEST_F(IsoBuilderTest, NamesThatMeetInTheImageAreMadeUnique) {
  const std::string same = dir / "same";
  WriteFile(same + "/noext", "without a dot");
  WriteFile(same + "/noext.", "with a dot");
  WriteFile(same + "/other/noext", "elsewhere");
  CIsoImageBuilder b;
  const std::string image = dir / "same.iso";
  ASSERT_TRUE(BuildImage(b, {same}, image).ok());
  EXPECT_TRUE(b.LeftOut().empty());
  CommandResult list = kestrel::test::Run("isoinfo -l -i " + Quote(image));
  EXPECT_EQ(CountLines(list.out, "]  noext."), 2) << list.out;
  EXPECT_EQ(CountLines(list.out, "]  noext(2)."), 1) << list.out;
  std::map<std::string, std::string> expected = {{"same/noext", "without a dot"},
                                                 {"same/noext(2)", "with a dot"},
                                                 {"same/other/noext", "elsewhere"}};
  const std::string out = dir / "out";
  sfs::create_directories(out);
  ASSERT_EQ(kestrel::test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(out)).exitCode, 0);
  ExpectSameFiles(FilesUnder(out), expected);
  ExpectSameFiles(ReaderFiles(image), expected);
}

TEST_F(IsoBuilderTest, ASourceThatChangesWhileBuildingLeaksNothing) {
  // Shrunk after sizing: never zero-filled; the build fails, names it, and leaves no image.
  const std::string shrinking = src + "/photos/2007/summer/beach.tar.gz";
  ScriptedObserver obs;
  obs.onBegin = [&](const std::string& path) {
    if (path == shrinking) sfs::resize_file(path, 1000);
    return true;
  };
  CIsoImageBuilder b;
  kestrel::io::Status shrunk = BuildImage(b, Chosen(), dir / "shrunk.iso", &obs);
  EXPECT_EQ(shrunk.code(), kestrel::io::StatusCode::kTruncated);
  ASSERT_TRUE(b.FailedEntry().has_value());
  EXPECT_EQ(b.Entries()[*b.FailedEntry()].path, shrinking);
  EXPECT_FALSE(sfs::exists(dir / "shrunk.iso"));

  // Gone at copy time: the build fails, names it, and leaves no image.
  const std::string vanishing = src + "/upper/middle/deep.bin";
  obs.onBegin = [&](const std::string& path) {
    if (path == vanishing) sfs::remove(path);
    return true;
  };
  CIsoImageBuilder c;
  kestrel::io::Status s = BuildImage(c, Chosen(), dir / "gone.iso", &obs);
  EXPECT_FALSE(s.ok());
  ASSERT_TRUE(c.FailedEntry().has_value());
  EXPECT_EQ(c.Entries()[*c.FailedEntry()].path, vanishing);
  EXPECT_NE(s.detail().find("deep.bin"), std::string::npos);
  EXPECT_FALSE(sfs::exists(dir / "gone.iso"));
}

TEST_F(IsoBuilderTest, StopsAndFailuresLeaveNothingHalfWritten) {
  // A stop at the second file: no image, and a file already at the target stays as it was.
  WriteFile(dir / "kept.iso", "an older file");
  ScriptedObserver obs;
  obs.onBegin = [&](const std::string&) { return obs.begun.size() < 2; };
  CIsoImageBuilder b;
  EXPECT_EQ(BuildImage(b, Chosen(), dir / "kept.iso", &obs).code(), kestrel::io::StatusCode::kStopped);
  EXPECT_EQ(ReadFile(dir / "kept.iso"), "an older file");

  // A target in a folder that does not exist.
  CIsoImageBuilder c;
  EXPECT_EQ(BuildImage(c, Chosen(), dir / "no/such/folder.iso").code(), kestrel::io::StatusCode::kWriteFailed);

  // An entry list whose parent comes after its child.
  CIsoImageBuilder d;
  d.AllocEntries(2);
  d.Entries()[0].path = src + "/photos/a.jpg";
  d.Entries()[0].depth = 1;
  d.Entries()[0].parent = 1;
  d.Entries()[1].path = "photos";
  d.Entries()[1].folder = true;
  EXPECT_EQ(d.Build(dir / "bad.iso").code(), kestrel::io::StatusCode::kDamaged);

  std::set<std::string> left;
  for (const auto& e : sfs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"src", "top.txt", "kept.iso"}));
}

}  // namespace
