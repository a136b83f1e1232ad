// The updater's files and its replacement step, without a network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"
#include "updater/file_replace.h"
#include "updater/update_list.h"

using namespace kestrel;
using namespace kestrel::updater;
using kestrel::test::ReadFile;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;

// Checks the text files the updater reads, the arithmetic of its paced progress and the step that
// puts new files in place, using strings and temporary folders. A list is first cut by SplitLines,
// then FindVersionBlock or FirstVersionBlock picks a block, which CompareBlockWithManifest holds
// against the map ParseManifest makes of the hash list. Damaged copies of both texts go through
// the same readers. ReplaceFiles takes staged files and a folder for the old ones, and either
// places every file or restores the earlier state.
TEST(UpdateList, LinesLoseTheirEndsAndALastLineWithoutOneIsWhole) {
  const std::string longName(450, 'x');  // longer than the old fixed line buffers
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nbb", {"a", "bb"}},
      {"a\r\nbb\r\n", {"a", "bb"}},
      {"a\n\nbb\n", {"a", "", "bb"}},
      {"2008-01\n" + longName, {"2008-01", longName}},
  };
  // A closing line end adds no empty line, so "a\r\nbb\r\n" gives two lines, but a blank line in
  // the middle is kept as an empty string.
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(UpdateList, TheInstalledVersionsBlockOrElseTheFirst) {
  // One list shows each way a block can end: at the next header, at a line too short to be a file,
  // at once, or with the text. The stray not-reached line must not keep the later headers from
  // being found.
  const auto lines = SplitLines(
      "2008-01-01\nold1\nold2\n"
      "2008-02-01\nkestrel\nkest7z\nx\nnot-reached\n"
      "2008-03-01\n2008-04-01\nlast");
  struct Case {
    std::string installed;
    bool found;
    std::vector<std::string> files;
  } cases[] = {
      {"2008-01-01", true, {"old1", "old2"}},
      {"2008-02-01", true, {"kestrel", "kest7z"}},  // a one-character line ends the block
      {"2008-03-01", true, {}},                     // the next header follows at once
      {"2008-04-01", true, {"last"}},               // the list's last line has no line end
      {"2008-02", false, {}},                       // same start, other length
      {"", false, {}},
  };
  for (const Case& c : cases) {
    auto block = FindVersionBlock(lines, c.installed);
    // A wrong answer stops the test here, so the block is opened below only where one was
    // expected.
    ASSERT_EQ(block.has_value(), c.found) << c.installed;
    if (block) {
      EXPECT_EQ(block->header, c.installed);
      EXPECT_EQ(block->files, c.files) << c.installed;
    }
  }
  auto first = FirstVersionBlock(lines);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header, "2008-01-01");
  // Without any header there is no first block, and file names must not be taken for one.
  EXPECT_FALSE(FirstVersionBlock(SplitLines("kestrel\nkest7z\n")));
}

TEST(UpdateList, AVersionHeaderIsADate) {
  for (const char* header : {"2008-02-01", "1999-12-31", "2030-01-09"}) EXPECT_TRUE(IsVersionHeader(header)) << header;
  // A header ends the block before it, so a file name wrongly taken for a date would cut the list
  // short. These are near misses: dashes in a name, months 00 and 13, days 00 and 32, and extra
  // characters around a good date.
  for (const char* name : {"kestrel-menu", "libKestrel-ext.so", "2008-02", "2008-13-01", "2008-00-10", "2008-02-32",
                           "2008-02-00", "2008/02/01", "2008-02-01 ", " 2008-02-01", "2008-02-01.txt", "2008-0a-01", "-"}) {
    EXPECT_FALSE(IsVersionHeader(name)) << name;
    // What is no header is a file line from two characters on, so "-" is neither, while a date
    // with a space after it counts as a file name.
    EXPECT_EQ(IsFileLine(name), std::string_view(name).size() >= 2) << name;
  }
}

TEST(UpdateList, ABlockAgreesWithTheHashListOrSaysWhatDiffers) {
  const std::string h(64, 'a');
  // 2008-02-011 begins with 2008-02-01, so comparing names without the slash would wrongly demand
  // x of the earlier block.
  const Manifest m = *ParseManifest(h + "  2008-02-01/kestrel\n" + h + "  2008-02-01/kestrel-menu\n" + h +
                                    "  2008-02-011/x\n" + h + "  2008-03-01/kestrel\n");
  struct Case {
    VersionBlock block;
    std::string why;  // empty: they agree
  } cases[] = {
      {{"2008-02-01", {"kestrel-menu", "kestrel"}}, ""},  // the order is the list's
      {{"2008-02-01", {"kestrel"}}, "update.lst lacks kestrel-menu that update.sha256 names for 2008-02-01"},
      {{"2008-02-01", {"kestrel", "kestrel-menu", "kest7z"}}, "kest7z is not in update.sha256"},
      {{"2008-03-01", {"kestrel"}}, ""},
      {{"2008-04-01", {}}, ""},  // nothing on either side; the updater refuses an empty block itself
  };
  // The comparison goes both ways: a file the hash list names but the block lacks is reported, and
  // so is one in the block that has no hash.
  for (const Case& c : cases) EXPECT_EQ(CompareBlockWithManifest(c.block, m), c.why) << c.block.header;
  EXPECT_TRUE(ManifestHasBlock(m, "2008-02-01"));
  EXPECT_TRUE(ManifestHasBlock(m, "2008-02-011"));
  EXPECT_FALSE(ManifestHasBlock(m, "2008-02-0"));
  EXPECT_FALSE(ManifestHasBlock(m, "2008-04-01"));
  EXPECT_FALSE(ManifestHasBlock(m, ""));
}

TEST(UpdateList, OnlyPlainNamesAreTaken) {
  for (const char* good : {"kestrel", "update.dat", "Kestrel.exe", "케스트렐.qm", "a b"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  // A separator or a dot-dot name could lead out of the folder it is joined to. Backslashes are
  // refused as well, and so are control characters such as tab and 0x7f.
  for (const char* bad : {"", ".", "..", "../kestrel", "/etc/passwd", "sub/kestrel", "..\\kestrel", "C:\\x", "a\tb", "a\x7f"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(UpdateList, PacingSteps) {
  struct Case {
    int64_t size, step, count;
  } cases[] = {
      {700001, 12727, 55}, {100000, 783, 127}, {100001, 2383, 41}, {700000, 2383, 293},
      {782, 783, 0},       {0, 783, 0},        {5000000, 12727, 392},
  };
  // The count is the size divided by the step, rounded down: 700001 / 12727 gives 55. The step
  // changes just above 100,000 and just above 700,000 bytes, and a file smaller than its step,
  // such as 782 bytes, gets no steps.
  for (const Case& c : cases) {
    Pacing p = PacingFor(c.size);
    EXPECT_EQ(p.step, c.step) << c.size;
    EXPECT_EQ(p.count, c.count) << c.size;
  }
}

TEST(UpdateList, HashListLinesAreStrict) {
  const std::string hex(64, 'a');
  // The second row uses the space and star that sha256sum writes for binary mode, and the blank
  // line at the end is skipped, so two entries remain.
  auto m = ParseManifest(hex + "  2008-01/kestrel\n" + std::string(64, 'B') + " *win98_update/Kestrel.exe\n\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("2008-01/kestrel"), hex);
  EXPECT_EQ(m->at("win98_update/Kestrel.exe"), std::string(64, 'b'));  // upper-case hex taken as lower
  // One bad line refuses the whole list. The rows have a single space, no name, 63 digits with a
  // third space to keep the length, a digit that is not hex, a tab, and the same name twice,
  // refused even though the hashes agree.
  for (const std::string& bad : {hex + " 2008-01/kestrel", hex + "  ", hex.substr(1) + "   2008-01/kestrel",
                                 std::string(63, 'a') + "g  2008-01/kestrel", hex + "\t 2008-01/kestrel",
                                 hex + "  a\n" + hex + "  a"})
    EXPECT_FALSE(ParseManifest(bad)) << bad;
}

TEST(UpdateList, DamagedListsAndHashListsAreReadWithoutHarm) {
  const std::string list = "2008-01-01\nold1\n2008-02-01\nkestrel\nkest7z\nupdate.dat";
  const std::string manifest = std::string(64, 'a') + "  2008-02-01/kestrel\n" + std::string(64, 'b') + "  2008-02-01/kest7z\n";
  for (const kestrel::test::DamagedCopy& d : kestrel::test::DamagedCopies(list)) {
    auto lines = SplitLines(d.bytes);
    auto block = FindVersionBlock(lines, "2008-02-01");
    // Damage may destroy the header, so finding no block is a fair result. If one is found, it may
    // hold only proper file lines.
    if (block) {
      for (const std::string& f : block->files) EXPECT_TRUE(IsFileLine(f)) << d.label;
    }
  }
  int refused = 0;
  for (const kestrel::test::DamagedCopy& d : kestrel::test::DamagedCopies(manifest)) {
    auto m = ParseManifest(d.bytes);
    if (!m) {
      ++refused;
      continue;
    }
    for (const auto& [name, hex] : *m) EXPECT_EQ(hex.size(), 64u) << d.label;
  }
  // Copies that still parse are accepted above, so this makes sure that the damage did reach the
  // refusal at least once.
  EXPECT_GT(refused, 0);
}

TEST(VersionFiles, UpdateNeededUnlessBothFirstLinesAreEqual) {
  struct Case {
    const char* update;   // null: missing
    const char* current;
    int needed;
  } cases[] = {
      {"2008-02-01\n", "2008-02-01", 0}, {"2008-02-01\r\nmore", "2008-02-01\n", 0}, {"2008-02-01", "2008-01-01", 1},
      {"2008-02-01", "2008-02-011", 1},  {nullptr, "2008-02-01", 1},             {"2008-02-01", nullptr, 1},
      {"", "", 1},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so a file left out is really missing and not a leftover from the
    // case before.
    TempDir dir;
    if (c.update) WriteFile(dir / "update.dat", c.update);
    if (c.current) WriteFile(dir / "current.dat", c.current);
    std::string installed, newest;
    // Only the first lines count, without their line ends, so "2008-02-01\r\nmore" matches
    // "2008-02-01\n". Two empty files are equal but name no version, so they still ask for an
    // update.
    EXPECT_EQ(IsUpdateNeeded(dir.path() + "/", installed, newest), c.needed) << (c.update ? c.update : "-");
  }
}

TEST(VersionFiles, SetupFlagAndMarkingTheInstalledVersion) {
  TempDir dir;
  const std::string f = dir.path() + "/";
  // The first call finds no kestrel.dat and writes one with the setup off. The second must read
  // that file back to the same answer.
  EXPECT_EQ(CheckSetupFlag(f), 0);
  EXPECT_EQ(ReadFile(dir / "kestrel.dat"), "setup=off");  // made without a line end
  EXPECT_EQ(CheckSetupFlag(f), 0);
  WriteFile(dir / "kestrel.dat", "setup=on");
  EXPECT_EQ(CheckSetupFlag(f), 1);

  WriteFile(dir / "current.dat", "2008-01-01\n");
  EXPECT_FALSE(MarkInstalledVersion(f + "update.dat", f + "current.dat"));  // no update.dat: current.dat stays
  EXPECT_EQ(ReadFile(dir / "current.dat"), "2008-01-01\n");
  WriteFile(dir / "update.dat", "2008-02-01\n");
  EXPECT_TRUE(MarkInstalledVersion(f + "update.dat", f + "current.dat"));
  EXPECT_EQ(ReadFile(dir / "current.dat"), "2008-02-01\n");
}

namespace {

// The mask keeps the setuid, setgid and sticky bits along with the permissions. A missing file
// gives -1, which no real mode can equal.
int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

TEST(ReplaceFiles, EveryFileInPlaceWithItsOldPermissions) {
  TempDir dir;
  std::string stagingPath;
  {
    StagingFolder staging(dir.path());
    ASSERT_TRUE(staging.ok());
    // The path is copied out because the staging folder goes away with its object at the end of
    // this scope, and the check for that comes after.
    stagingPath = staging.path();
    WriteFile(dir / "kestrel", "old program");
    ::chmod((dir / "kestrel").c_str(), 0750);
    WriteFile(staging.path() + "/kestrel", "new program");
    WriteFile(staging.path() + "/fresh.dat", "new file");
    // The folder for the old files lies inside the staging folder, so they are removed together
    // with it once the update is through.
    fs::CreateFolders(staging.path() + "/old");
    std::string error;
    ASSERT_TRUE(ReplaceFiles({{staging.path() + "/kestrel", dir / "kestrel"},
                              {staging.path() + "/fresh.dat", dir / "fresh.dat"}},
                             staging.path() + "/old", &error))
        << error;
  }
  EXPECT_EQ(ReadFile(dir / "kestrel"), "new program");
  EXPECT_EQ(ModeOf(dir / "kestrel"), 0750);  // still executable
  EXPECT_EQ(ReadFile(dir / "fresh.dat"), "new file");
  EXPECT_FALSE(fs::Exists(stagingPath));  // gone with the old files it kept
}

TEST(ReplaceFiles, AFailureOnTheWayPutsEveryEarlierFileBack) {
  TempDir dir;
  StagingFolder staging(dir.path());
  WriteFile(dir / "a", "old a");
  ::chmod((dir / "a").c_str(), 0755);
  fs::CreateFolders(dir / "c");  // a folder where a file should go: the step fails
  for (const char* n : {"a", "b", "c", "d"}) WriteFile(staging.path() + "/" + n, std::string("new ") + n);
  fs::CreateFolders(staging.path() + "/old");
  std::vector<Replacement> files;
  // The order sets up the rollback: a replaces an old file, b is new, c fails, and d comes after
  // the failure.
  for (const char* n : {"a", "b", "c", "d"}) files.push_back({staging.path() + "/" + n, dir / n});
  std::string error;
  EXPECT_FALSE(ReplaceFiles(files, staging.path() + "/old", &error));
  EXPECT_NE(error.find("c:"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(dir / "a"), "old a");
  // Putting a back must restore its mode as well as its bytes, or an old program could no longer
  // be started.
  EXPECT_EQ(ModeOf(dir / "a"), 0755);
  EXPECT_FALSE(fs::Exists(dir / "b"));  // new before the update: gone again
  EXPECT_TRUE(fs::IsFolder(dir / "c"));
  EXPECT_FALSE(fs::Exists(dir / "d"));
}
