// nrg and lcd images to plain ISO: the files come back through isoinfo and xorriso as the
// source tree holds them; cancel and failures leave no output and no staging folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/folders.h"
#include "isotool/core/image_convert.h"
#include "tests/extract/scripted_host.h"
#include "tests/iso/iso_test_util.h"
#include "tests/support/test_support.h"

namespace kestrel::platter {
namespace {

namespace sfs = std::filesystem;

// Holds the source tree and the plain ISO made from it. dir is declared before iso because members
// are initialised in that order and iso's path is built from dir.
struct Source {
  test::TempDir dir;
  std::string iso = dir / "plain.iso";
  Source() {
    sfs::create_directories(dir / "src/docs/deep");
    sfs::create_directories(dir / "src/emptydir");
    test::WriteFile(dir / "src/readme.txt", "read me\n");
    test::WriteFile(dir / "src/docs/data.bin", test::RandomBytes(300000, 5));
    // 2049 is one byte over a 2048-byte sector, so the file needs a second sector that is nearly
    // all padding; a length rounded to sectors would show in the comparison.
    test::WriteFile(dir / "src/docs/deep/two.k", test::RandomBytes(2049, 6));
    test::MakeIso("genisoimage", "-J -R", dir / "src", iso);
  }
};

// Files under a folder, relative names with their bytes.
std::vector<std::pair<std::string, std::string>> Files(const std::string& root) {
  // Only regular files are collected, so emptydir plays no part in the comparison. The sort is
  // needed because directory iteration has no fixed order.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.emplace_back(sfs::relative(e.path(), root).string(), test::ReadFile(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> StagingLeft() {
  std::vector<std::string> out;
  // rfind with position 0 can match only at the start, so this is a prefix test. Other entries in
  // the temp folder are ignored.
  for (const auto& e : sfs::directory_iterator(ProfileTempFolder()))
    if (e.path().filename().string().rfind("platter-convert", 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST(ImageConvert, NrgAndLcdBecomePlainIsos) {
  Source s;
  for (const char* kind : {"nrg", "lcd"}) {
    SCOPED_TRACE(kind);
    std::string input = s.dir / (std::string("image.") + kind);
    test::WrapImage(kind, s.iso, input, 2);
    // A bare name lands in the input's folder and gets the .iso ending.
    std::string output = ConvertOutputPath(input, std::string("conv_") + kind);
    EXPECT_EQ(output, s.dir / (std::string("conv_") + kind + ".iso"));
    ScriptedExtractHost host;
    ImageExtractState state;
    state.run.Start();
    ConvertResult r = ConvertImage(input, output, state, &host);
    ASSERT_EQ(r.outcome, ConvertOutcome::Converted) << r.detail;
    EXPECT_TRUE(r.leftOut.empty());
    auto listed = test::IsoinfoList(output, "");
    std::vector<std::string> names;
    for (const auto& e : listed)
      if (!e.folder) names.push_back(e.name);
    // The three files are readme.txt, data.bin and two.k; folders were skipped above.
    EXPECT_EQ(names.size(), 3u);
    std::string out = s.dir / (std::string("x_") + kind);
    test::OracleExtract(output, out);
    EXPECT_EQ(Files(out), Files(s.dir / "src"));
    EXPECT_TRUE(StagingLeft().empty());
  }
}

TEST(ImageConvert, OutputNames) {
  EXPECT_EQ(ConvertOutputPath("/imgs/disc.nrg", "image"), "/imgs/image.iso");
  EXPECT_EQ(ConvertOutputPath("/imgs/disc.nrg", "/out/disc.ISO"), "/out/disc.ISO.iso");
  // A name with .iso in its middle stays as it is, while the upper-case .ISO above does not count
  // and gets a second ending.
  EXPECT_EQ(ConvertOutputPath("/imgs/disc.nrg", "/out/a.iso.bak"), "/out/a.iso.bak");
}

// Cancel in the extraction and in the build; an unreadable input; a build that cannot write.
TEST(ImageConvert, CancelAndFailuresLeaveNothing) {
  Source s;
  std::string input = s.dir / "image.nrg";
  test::WrapImage("nrg", s.iso, input, 0);
  std::string existing = s.dir / "existing.iso";
  test::WriteFile(existing, "keep");
  // Passes progress on to a function that can be set later, once the state it has to stop exists.
  // The check is needed because calling an empty std::function throws.
  struct Host : ScriptedExtractHost {
    std::function<void(int)> onPercent;
    void SetProgress(int p) override {
      if (onPercent) onPercent(p);
    }
  };
  // 10 percent falls in the extraction and 60 in the build.
  for (int cancelAt : {10, 60}) {
    SCOPED_TRACE(cancelAt);
    Host host;
    ImageExtractState state;
    state.run.Start();
    host.onPercent = [&](int p) {
      // Uses >= because progress may jump over the exact number.
      if (p >= cancelAt) state.run.RequestStop();
    };
    EXPECT_EQ(ConvertImage(input, existing, state, &host).outcome, ConvertOutcome::Cancelled);
    // A cancelled run must leave the older file at the output path with its bytes unchanged.
    EXPECT_EQ(test::ReadFile(existing), "keep");
    EXPECT_TRUE(StagingLeft().empty());
  }
  test::WriteFile(s.dir / "junk.nrg", std::string(400000, 'j'));
  ImageExtractState state;
  state.run.Start();
  ConvertResult bad = ConvertImage(s.dir / "junk.nrg", s.dir / "junk.iso", state, nullptr);
  EXPECT_EQ(bad.outcome, ConvertOutcome::Unreadable);
  EXPECT_FALSE(bad.detail.empty());
  EXPECT_FALSE(sfs::exists(s.dir / "junk.iso"));
  // The same state served the failed run before, so it is started anew for this one.
  state.run.Start();
  // The input is good but the output's folder does not exist and is not created, unlike in the
  // disc copy. The outcome must therefore name the build and not the input, and the staging folder
  // must be gone as well.
  ConvertResult unwritable = ConvertImage(input, s.dir / "missing/folder/out.iso", state, nullptr);
  EXPECT_EQ(unwritable.outcome, ConvertOutcome::BuildFailed);
  EXPECT_TRUE(StagingLeft().empty());
}

}  // namespace
}  // namespace kestrel::platter
