/*
 * Tests how an extract request becomes work: the options remembered in the registry, the target
 * folder computed for each archive, and the split into a progress, a cabinet and a kest7z run.
 * StartExtraction works through an ExtractRunner, whose callbacks are mostly filled in here to
 * record what a run is handed instead of extracting. The last test extracts four real archives,
 * with the runner's kest7z callback left at its default. The first test leaves its last
 * combination in the user's registry; the others build their options directly.
 */
#include <gtest/gtest.h>

#include "browser/extract_options.h"
#include "common/kest_job.h"
#include "extract/cab_extract_dialog.h"
#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

using namespace kestrel;

TEST(ExtractOptions, RememberedOptionsComeBackUnchanged) {
  // With the key gone, LoadLastState has only its defaults to return, so values stored by an
  // earlier run cannot leak into the check below.
  reg::DeleteKey(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract");
  ExtractOptions first = LoadLastState();
  EXPECT_TRUE(first.expandDir && first.openFolder && !first.overWrite && !first.update);
  // Each bit drives one option, so the 16 passes cover every combination: bits = 5 turns on the
  // first and third members and leaves the others off.
  for (int bits = 0; bits < 16; ++bits) {
    ExtractOptions o{bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8)};
    SaveLastState(o);
    ExtractOptions back = LoadLastState();
    EXPECT_EQ(back.expandDir, o.expandDir);
    EXPECT_EQ(back.openFolder, o.openFolder);
    EXPECT_EQ(back.overWrite, o.overWrite);
    EXPECT_EQ(back.update, o.update);
  }
  // A round trip cannot show the stored form. The last pass was bits = 15, with all four options
  // on, so Update must hold the text TRUE.
  EXPECT_EQ(reg::GetString(reg::Root::CurrentUser, "Software\\Kestrel\\LastState\\Extract", "Update"), "TRUE");
}

TEST(ExtractOptions, TargetRules) {
  // Typed relative text is resolved against HOME, so a fixed value makes out/x come out as
  // /home/u/out/x on any machine.
  test::ScopedEnv home("HOME", "/home/u");
  ExtractRequest r;
  r.names = {"a.zip", "b.tar.gz", "noext"};
  r.targets = {"/data", "/data", "/data"};
  ExtractOptions on, off;
  off.expandDir = false;
  struct Case {
    const char* text;
    // Tells a box the user emptied from one left alone: empty and untyped keeps the request's
    // /data, while empty and typed becomes HOME.
    bool typed;
    ExtractOptions opts;
    bool special;
    // One folder per archive, in request order. Just the last extension is dropped, so b.tar.gz
    // gives b.tar, and noext stays whole.
    std::vector<std::string> want;
  } cases[] = {
      {"", false, on, false, {"/data/a", "/data/b.tar", "/data/noext"}},
      {"", false, off, false, {"/data", "/data", "/data"}},
      {"", true, on, false, {"/home/u/a", "/home/u/b.tar", "/home/u/noext"}},
      {"out/x", true, off, false, {"/home/u/out/x", "/home/u/out/x", "/home/u/out/x"}},  // typed text is honoured
      {"/srv/t", true, on, false, {"/srv/t/a", "/srv/t/b.tar", "/srv/t/noext"}},
      {"/srv/t", true, on, true, {"/srv/t", "/srv/t", "/srv/t"}},  // a special folder turns "use folder name" off
  };
  for (const auto& c : cases) {
    r.folderText = c.text;
    r.folderTextTyped = c.typed;
    r.specialFolder = c.special;
    EXPECT_EQ(ComputeTargets(r, c.opts), c.want) << c.text;
  }
  r.silent = true;
  // folderText still holds /srv/t from the last case; as untyped text it must not replace the
  // request's own targets.
  r.folderTextTyped = false;
  r.specialFolder = false;
  EXPECT_EQ(ComputeTargets(r, on), r.targets);  // the double-click open never adds the folder name
}

TEST(ExtractOptions, RoutingRunsProgressThenCabinetThenKest7z) {
  struct Case {
    const char* name;
    // The last extension decides, in either letter case: x.7z.cab goes to the cabinet dialog
    // although 7z comes first.
    ExtractRoute route;
  } cases[] = {{"a.zip", ExtractRoute::ProgressDialog}, {"b.CAB", ExtractRoute::CabinetDialog},
               {"c.7z", ExtractRoute::Kest7z}, {"backup.7zip.zip", ExtractRoute::ProgressDialog},
               {"x.cab.zip", ExtractRoute::ProgressDialog}, {"x.7z.cab", ExtractRoute::CabinetDialog}};
  // Files that cannot be read are routed by their names.
  for (const auto& c : cases) EXPECT_EQ(RouteFor(c.name, std::string("/nonexistent/") + c.name), c.route) << c.name;

  test::TempDir dir;
  ExtractRequest r;
  // The zip and the tar stand apart in the request, yet must come out as one progress run that
  // keeps their order.
  r.names = {"a.zip", "b.cab", "c.7z", "d.tar"};
  for (auto& n : r.names) {
    r.paths.push_back("/in/" + n);
    r.targets.push_back(dir.path());
  }
  ExtractOptions o;
  std::vector<std::string> order;
  std::vector<std::vector<std::string>> seen;
  ExtractRunner runner;
  runner.makeProgress = [] { return std::make_unique<CExtractProgressDialog>(nullptr); };
  runner.makeCabinet = [] { return std::make_unique<CCabExtractDialog>(nullptr); };
  std::vector<int> types;
  runner.runProgress = [&](CExtractProgressDialog& d) {
    order.push_back("progress");
    seen.push_back(d.m_arrArchiveNames);
    types = d.m_arrArchiveTypes;
  };
  runner.runCabinet = [&](CExtractProgressDialog& d) {
    order.push_back("cabinet");
    seen.push_back(d.m_arrArchiveNames);
  };
  runner.startKest7z = [&](const std::vector<KestJobArchive>& a, bool, bool, bool, const std::vector<std::string>&) {
    order.push_back("kest7z");
    std::vector<std::string> names;
    for (auto& x : a) names.push_back(x.displayName + ">" + x.targetFolder);
    seen.push_back(names);
    return true;
  };
  StartExtraction(r, o, runner);
  EXPECT_EQ(order, (std::vector<std::string>{"progress", "cabinet", "kest7z"}));
  EXPECT_EQ(seen[0], (std::vector<std::string>{"a.zip", "d.tar"}));
  // The run extracts by the type that routed it: the unreadable zip is refused, the tar is a tar.
  EXPECT_EQ(types, (std::vector<int>{kTypeNone, kTypeTar}));
  EXPECT_EQ(seen[1], std::vector<std::string>{"b.cab"});
  EXPECT_EQ(seen[2], std::vector<std::string>{"c.7z>" + dir.path() + "/c"});
  EXPECT_TRUE(fs::IsFolder(dir / "a"));  // targets are made before the run
}

// The browser hands over the open archive's type as the document decided it: the run routes and
// extracts by it without typing the file again.
TEST(ExtractOptions, OpenArchiveKeepsTheDocumentsType) {
  test::TempDir dir;
  for (int type : {kTypeTgz, kType7z}) {
    ExtractRequest r;
    r.names = {"renamed.dat"};
    r.paths = {dir / "gone.dat"};  // unreadable now: only the document's decision can route it
    r.targets = {dir.path()};
    r.archiveType = type;
    std::vector<int> types;
    bool kest7z = false;
    ExtractRunner runner;
    runner.makeProgress = [] { return std::make_unique<CExtractProgressDialog>(nullptr); };
    runner.runProgress = [&](CExtractProgressDialog& d) { types = d.m_arrArchiveTypes; };
    runner.startKest7z = [&](const std::vector<KestJobArchive>&, bool, bool, bool, const std::vector<std::string>&) {
      return kest7z = true;
    };
    StartExtraction(r, ExtractOptions{}, runner);
    EXPECT_EQ(kest7z, type == kType7z);
    // The 7z bypasses the progress callback, so its list stays empty.
    EXPECT_EQ(types, type == kType7z ? std::vector<int>{} : std::vector<int>{type});
  }
}

// "폴더 이름 사용" gives each archive one folder named after it, whichever run extracts it: the
// progress dialog (zip, tgz), the cabinet dialog (cab) or kest7z (7z), the real program.
TEST(ExtractOptions, UseFolderNameGivesOneFolderOnEveryRoute) {
  test::TempDir dir;
  std::string src = dir / "tree";
  fs::CreateFolders(src + "/sub");
  test::WriteFile(src + "/a.txt", "alpha\n");
  test::WriteFile(src + "/sub/b.txt", "beta\n");
  // Commands run inside the tree folder, so the stored names start at a.txt and sub, and a tree
  // folder in the output can only come from the option.
  auto sh = [&](const std::string& cmd) { ASSERT_EQ(test::Run(cmd, src).exitCode, 0) << cmd; };
  sh("zip -q -r ../tree.zip a.txt sub");
  sh("tar -czf ../tree.tgz a.txt sub");
  sh("bsdtar --format 7zip -cf ../tree.7z a.txt sub");
  sh("gcab -c ../tree.cab a.txt sub/b.txt");

  const char* const names[] = {"tree.zip", "tree.tgz", "tree.7z", "tree.cab"};
  ExtractRequest r;
  for (const char* name : names) {
    r.names.push_back(name);
    r.paths.push_back(dir / name);
    // Separate targets matter because all four archives are called tree: in a shared folder, one
    // route's files could hide another's missing ones.
    r.targets.push_back(dir / ("out-" + fs::FileName(name).substr(5)));  // out-zip, out-tgz, ...
  }
  ExtractOptions o;
  o.expandDir = true;
  o.openFolder = false;
  ExtractRunner runner;
  runner.makeProgress = [] { return std::make_unique<CExtractProgressDialog>(nullptr); };
  runner.makeCabinet = [] { return std::make_unique<CCabExtractDialog>(nullptr); };
  runner.runProgress = [](CExtractProgressDialog& d) { d.RunToEnd(); };
  runner.runCabinet = [](CExtractProgressDialog& d) { d.RunToEnd(); };
  ::unlink(KestResultFilePath().c_str());
  StartExtraction(r, o, runner);  // kest7z runs on its own: its result file says when it is done
  // The old result file was removed before the start, so its presence means this run has ended.
  // 600 waits of 0.1 s allow about a minute.
  for (int i = 0; i < 600 && !fs::Exists(KestResultFilePath()); ++i) ::usleep(100000);
  ASSERT_TRUE(fs::Exists(KestResultFilePath())) << "kest7z did not finish";

  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    auto listed = test::Run("cd " + test::Quote(r.targets[i]) + " && find . | sort");
    EXPECT_EQ(listed.out, ".\n./tree\n./tree/a.txt\n./tree/sub\n./tree/sub/b.txt\n");
    EXPECT_EQ(test::ReadFile(r.targets[i] + "/tree/sub/b.txt"), "beta\n");
  }
}
