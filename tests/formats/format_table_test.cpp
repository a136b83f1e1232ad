/*
 * Checks how an archive's type is first read from its file name, then confirmed or changed by its
 * bytes, and how the folder helpers find the install folder and make private files. The name gives
 * a starting type number; DetectArchiveType takes it by reference and may replace it, so the tests
 * set it before each probe. The folder test goes through registry state that outlives a single
 * call: the fallback location must be read before a value is stored, and the key is deleted
 * afterwards.
 */
#include <gtest/gtest.h>

#include "formats/format_table.h"
#include "common/folders.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <vector>

using namespace kestrel;

// Matching ignores case, and gz looks one extension further back for tar: x.tar.gz is 7, but
// photos.zip.gz is 6. An unknown last extension gives 0 even when a known one stands before it.
TEST(ArchiveType, NameRules) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {
      {"x.tar.gz", 7},      {"x.tgz", 7},         {"X.TAR.BZ2", 8},    {"x.Z", 12},       {"x.zoo", 13},
      {"a.cab", 3},         {"a.7z", 9},          {"photo.zip.rar", 2}, {"x.tar", 4},     {"x.tar.Z", 12},
      {"readme", 0},        {"x.iso", 17},        {"x.lcd", 19},       {"y.jar", 14},     {"y.arj", 15},
      // The last extension decides; an unknown one leaves it to the content.
      {"photos.zip.gz", 6}, {"setup.cab.gz", 6},  {"disk.iso.Z", 12},  {"a.tar.gz.zip", 1},
      {"notes.zip.bak", 0}, {"x.tar.bz2.part", 0}, {"x.zip.7z", 9},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeFromName(c.name), c.type) << c.name;
}

// The columns the browser, the extraction and the disc tool read instead of naming types.
TEST(ArchiveType, RowColumnsSingleOutTodaysTypes) {
  // Both lists are gathered in table order and compared whole, so moving a row fails this test
  // just as adding or dropping a type does.
  std::vector<int> posix, image;
  size_t count = 0;
  const formats::FormatRow* rows = formats::FormatRows(&count);
  for (size_t i = 0; i < count; ++i) {
    if (NameSeparatorsOf(rows[i].type) == fs::NameSeparators::SlashOnly) posix.push_back(rows[i].type);
    if (formats::IsImageType(rows[i].type)) image.push_back(rows[i].type);
  }
  EXPECT_EQ(posix, (std::vector<int>{kTypeTar, kTypeGz, kTypeTgz, kTypeBz2, kTypeTarZ, kTypeRpm, kTypeIso, kTypeNrg,
                                     kTypeLcd, kTypeZ}));
  EXPECT_EQ(image, (std::vector<int>{kTypeIso, kTypeNrg, kTypeLcd}));
  EXPECT_EQ(NameSeparatorsOf(kTypeNone), fs::NameSeparators::SlashAndBackslash);
  EXPECT_FALSE(formats::IsImageType(kTypeNone));

  struct Case {
    int type;
    const char* name;
    // Type and name decide together: bz2 is single for a.txt.bz2 but not for a.tar.bz2, and a .gz
    // name does not make a zip single.
    bool single;
  } cases[] = {{kTypeGz, "a.txt.gz", true},       {kTypeZ, "a.txt.Z", true},     {kTypeBz2, "a.txt.bz2", true},
               {kTypeBz2, "a.tar.bz2", false},     {kTypeTgz, "a.tar.gz", false}, {kTypeTarZ, "a.tar.Z", false},
               {kTypeZip, "a.gz", false},          {kTypeNone, "a.gz", false}};
  for (const Case& c : cases) EXPECT_EQ(formats::ListsAsSingleFile(c.type, c.name), c.single) << c.name;

  // An extraction sends what it could not type by the name's route.
  EXPECT_EQ(formats::RouteForFile(kTypeNone, "x.CAB"), formats::Route::CabinetDialog);
  EXPECT_EQ(formats::RouteForFile(kTypeNone, "x.7z"), formats::Route::Kest7z);
  // A known type outranks the name: the same x.7z goes to the engine once it is typed as zip.
  EXPECT_EQ(formats::RouteForFile(kTypeZip, "x.7z"), formats::Route::Engine);
  EXPECT_EQ(formats::FormatForCorpus("tarZ"), formats::FormatFor(kTypeTarZ));
}

TEST(ArchiveType, ContentDecides) {
  test::TempDir dir;
  struct Case {
    const char* name;
    // Rows with zero bytes pass an explicit length, because a bare literal would end at the first
    // zero.
    std::string bytes;
    int start;      // type from the name
    bool ok;
    // Compared only when ok is true, so the type left behind by a refused probe is not tested.
    int want;
  } cases[] = {
      {"notes.zip", std::string(512, '\0') + "ustar", 1, false, 0},
      {"data.bz2", "BZh1" + std::string(40, 'x'), 8, true, 8},
      {"data.rar", "BZh1" + std::string(40, 'x'), 2, false, 0},
      {"x.dat", std::string("\x1f\x8b\x08\x00", 4) + std::string(40, 'x'), 0, true, 7},
      // Extra field, name, comment and header CRC are gzip too; a reserved flag bit is not.
      {"x.dat", std::string("\x1f\x8b\x08\x1e", 4) + std::string(40, 'x'), 0, true, 7},
      {"data.gz", std::string("\x1f\x8b\x08\x04", 4) + std::string(40, 'x'), 6, true, 6},
      {"data.gz", std::string("\x1f\x8b\x08\x20", 4) + std::string(40, 'x'), 6, false, 0},
      {"x.dat", std::string("\x1f\x9d\x90", 3) + std::string(40, 'x'), 0, true, 11},
      {"photo.rar.zip", "Rar!\x1a\x07" + std::string(40, 'x'), 1, true, 2},
      {"disc.bin", std::string("\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0", 12) + std::string(40, 'x'), 0, true, 17},
      {"a.lcd", std::string(15, 'x') + "SPACE" + std::string(40, 'x'), 19, true, 19},
      {"short.lzh", "ab-lh5-", 5, false, 0},  // 12 bytes or less never match the 12-byte tests
  };
  for (const auto& c : cases) {
    std::string path = dir / c.name;
    test::WriteFile(path, c.bytes);
    // A fresh copy for each case, since the call writes its answer here. Gzip bytes turn 0 into 7
    // but leave 6 as it is.
    int type = c.start;
    EXPECT_EQ(DetectArchiveType(path, type, TypeRules::Extraction), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(type, c.want) << c.name;
    }
  }
  // ISO descriptor at 0x8000, NRG at 0x53000: probed only when the name says so.
  std::string iso(0x9000, '\0');
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // C, D and digits.
  iso.replace(0x8000, 6, "\x01" "CD001");
  test::WriteFile(dir / "a.iso", iso);
  int t = 17;
  EXPECT_TRUE(DetectArchiveType(dir / "a.iso", t, TypeRules::Document));
  // The path still ends in .iso, so the incoming type, not the path, opens the probe at 0x8000.
  t = 0;
  EXPECT_FALSE(DetectArchiveType(dir / "a.iso", t, TypeRules::Document));
  std::string nrg(0x54000, '\0');
  nrg.replace(0x53000, 6, "\x01" "CD001");
  test::WriteFile(dir / "a.nrg", nrg);
  t = 18;
  EXPECT_TRUE(DetectArchiveType(dir / "a.nrg", t, TypeRules::Document));
  EXPECT_EQ(t, 18);
  t = 4;  // tar is accepted without reading, even when missing
  EXPECT_TRUE(DetectArchiveType(dir / "missing.tar", t, TypeRules::Document));
  // Unlike tar, a zip has to be read before it is accepted, so a missing file is refused.
  t = 1;
  EXPECT_FALSE(DetectArchiveType(dir / "missing.zip", t, TypeRules::Document));
}

// The result has its own numbering, apart from the archive types: 1 for bzip2, 2 for gzip, 3 for
// compress and 0 for none of them or too few bytes.
TEST(ArchiveType, SniffTarCompression) {
  test::TempDir dir;
  struct Case {
    std::string bytes;
    int want;
  } cases[] = {{"BZh91AY", 1}, {"\x1f\x8b\x08", 2}, {"\x1f\x9d\x90", 3}, {"ustar", 0}, {"BZ", 0}, {"", 0}};
  int i = 0;
  for (const auto& c : cases) {
    std::string path = dir / ("f" + std::to_string(i++) + ".tar.x");
    test::WriteFile(path, c.bytes);
    // The counter has already moved on, so a failure in the first case prints 1.
    EXPECT_EQ(SniffTarCompression(path), c.want) << i;
  }
  // A file that cannot be read gives the same 0 as an uncompressed one, whatever its name
  // suggests.
  EXPECT_EQ(SniffTarCompression(dir / "missing.tar.gz"), 0);
}

TEST(Folders, InstallLocationAndPrivateFolders) {
  // Without a stored value the install folder is the one above the program's own folder.
  std::string install = InstallLocation();
  ASSERT_FALSE(install.empty());
  EXPECT_EQ(install.back(), '/');
  test::TempDir dir;
  reg::SetString(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                 "InstallLocation", dir.path());
  // The stored value names the folder above Kestrel. Nothing creates kest7z here, so the path is
  // built without needing the program to exist.
  EXPECT_EQ(ProgramPath("kest7z"), dir.path() + "/Kestrel/kest7z");
  reg::SetString(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                 "InstallLocation", dir / "gone");
  EXPECT_EQ(InstallLocation(), install);  // a stale value falls back too
  // Removes the whole key, so later lookups do not meet a value pointing into this test's folder.
  reg::DeleteKey(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel");

  struct stat st;
  ASSERT_EQ(stat(ProfileTempFolder().c_str(), &st), 0);
  // The mask drops the file type bits that stat keeps in the same field, leaving owner-only access
  // to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string cfg = HandoffFile("Kestrel", "kest7z.cfg");
  ASSERT_FALSE(cfg.empty());
  EXPECT_EQ(fs::FileName(cfg), "kest7z.cfg");
  // The folder two levels above the file must be closed to other users, which also bars them from
  // everything below it.
  ASSERT_EQ(stat(fs::ParentFolder(fs::ParentFolder(cfg)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Declared outside the block so that the paths outlive the scratch files, which are removed when
  // their objects go out of scope.
  std::string a, b;
  {
    // The same argument twice must still give two different files.
    ScratchFile f1("x"), f2("x");
    ASSERT_TRUE(f1.ok() && f2.ok());
    a = f1.path();
    b = f2.path();
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::Exists(a));
  }
  EXPECT_FALSE(fs::Exists(a));
  EXPECT_FALSE(fs::Exists(b));
}
