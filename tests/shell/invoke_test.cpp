#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>

#include "browser/kestrel_doc.h"
#include "browser/main_frame.h"
#include "platform/process.h"
#include "platform/program_args.h"
#include "shell/ext/menu_host.h"
#include "shell/ext/shell_ids.h"
#include "tests/shell/shell_env.h"

#include "platform/fs.h"

using namespace kestrel;

// From the file manager's call of kestrel-menu to the main program's reading of its command line:
// the verb and every path arrive as separate arguments, whatever the names hold.
TEST(ShellInvoke, KestrelMenuStartsTheMainProgramWithTheVerbAndThePaths) {
  test::ShellEnv env;
  std::string error;
  auto lib = shell::ServerLibrary::Open(env.Deliverable("libKestrelExt.so"), &error);
  ASSERT_TRUE(lib) << error;
  ASSERT_EQ(lib->DllRegisterServer(), com::S_OK);

  std::string odd = env.dir / "a \"quoted\" na;me $(x)\nline.zip";
  std::string plain = env.dir / "b.7z", text = env.dir / "notes.txt", folder = env.dir / "my folder";
  for (const std::string& f : {odd, plain, text}) test::WriteFile(f, "x");
  test::WriteFile(folder + "/in.txt", "x");

  CKestrelDoc doc;
  CMainFrame frame(&doc, {"kestrel"});
  struct Case {
    std::vector<std::string> paths;
    int id;
    std::string verb;
    int mode;  // what the main program makes of it
  };
  std::vector<Case> cases = {
      {{odd}, 1, "Extarct|Select", 2},
      {{odd, plain}, 2, "Extarct|Direct", 3},
      {{text}, 1, "Compress|Select", 5},
      {{folder}, 2, "Comress|Direct", 6},
      {{folder, odd}, 1, "Comress|All", 8},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    std::string record = env.dir / ("args" + std::to_string(n++));
    env.WriteRecordingProgram(env.programs + "kestrel", record);
    std::vector<std::string> argv = {env.Deliverable("kestrel-menu"), "invoke", std::to_string(c.id)};
    argv.insert(argv.end(), c.paths.begin(), c.paths.end());
    ASSERT_EQ(proc::RunAndWait(argv), 0);
    std::vector<std::string> got = test::WaitForRecord(record);
    std::vector<std::string> want = {c.verb, "--"};
    want.insert(want.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(got, want);

    // As the main program reads its command line.
    std::vector<std::string> started = {"kestrel"};
    started.insert(started.end(), got.begin(), got.end());
    std::vector<char*> startedArgv;
    for (std::string& a : started) startedArgv.push_back(a.data());
    ProgramArgs own(int(startedArgv.size()), startedArgv.data());
    QStringList args = {"kestrel"};
    for (const std::string& a : own.Args()) args << QString::fromStdString(a);
    ASSERT_EQ(own.NamesFrom(), 1u);
    args.insert(1 + qsizetype(own.NamesFrom()), "--");
    frame.m_arrCommandFiles.clear();
    EXPECT_EQ(frame.ParseShellCommandLine(args), c.mode);
    EXPECT_EQ(frame.m_arrCommandFiles, c.paths);
  }
  // An id no item carries starts nothing and fails.
  EXPECT_NE(proc::RunAndWait({env.Deliverable("kestrel-menu"), "invoke", "3", text}), 0);
}

TEST(ShellInvoke, KestrelMenuQueryAndNoRegistration) {
  test::ShellEnv env;
  std::string menu = env.Deliverable("kestrel-menu");
  test::WriteFile(env.dir / "x.lzh", "x");
  const std::string items =
      "1\t압축 풀기\tShow Kestrel window for extracting\n2\t여기에 압축 풀기\tExtract to " + env.dir / "x" + "\n";
  // Nothing registered yet (a user of a system-wide install): the extension beside kestrel-menu serves.
  auto fresh = test::Run(test::Quote(menu) + " query " + test::Quote(env.dir / "x.lzh"));
  EXPECT_EQ(fresh.exitCode, 0) << fresh.out;
  EXPECT_EQ(fresh.out, items);

  std::string lib = test::Quote(env.Deliverable("libKestrelExt.so"));
  EXPECT_NE(test::Run(test::Quote(menu) + " register " + test::Quote(env.dir / "none.so")).exitCode, 0);
  ASSERT_EQ(test::Run(test::Quote(menu) + " register " + lib).exitCode, 0);
  auto r = test::Run(test::Quote(menu) + " query " + test::Quote(env.dir / "x.lzh"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, items);
  // Unregistered: the user chose to be without it, and gets a clear failure.
  ASSERT_EQ(test::Run(test::Quote(menu) + " unregister " + lib).exitCode, 0);
  auto none = test::Run(test::Quote(menu) + " query " + test::Quote(env.dir / "x.lzh"));
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.out.find("no context-menu handler"), std::string::npos) << none.out;
  ASSERT_EQ(test::Run(test::Quote(menu) + " register " + lib).exitCode, 0);
  // Damaged registrations fail clearly: a handler value that names no class, a library that is
  // not one, a library without the exports.
  std::string clsidKey = "CLSID\\" + com::GuidToString(shell::CLSID_KestrelContextMenu) + "\\InprocServer32";
  reg::SetString(reg::Root::ClassesRoot, "*\\shellex\\ContextMenuHandlers\\Broken", "", "{not a class}");
  test::WriteFile(env.dir / "fake.so", test::RandomBytes(4096, 7));
  for (const std::string& server : {env.dir / "fake.so", env.dir / "missing.so", std::string("/bin/true")}) {
    reg::SetString(reg::Root::ClassesRoot, clsidKey, "", server);
    auto bad = test::Run(test::Quote(menu) + " query " + test::Quote(env.dir / "x.lzh"));
    EXPECT_EQ(bad.exitCode, 1) << server << bad.out;
  }
  // A registered library path that is not absolute is never looked up elsewhere.
  reg::SetString(reg::Root::ClassesRoot, "CLSID\\" + com::GuidToString(shell::CLSID_KestrelContextMenu) + "\\InprocServer32",
                 "", "libKestrelExt.so");
  EXPECT_NE(test::Run(test::Quote(menu) + " query " + test::Quote(env.dir / "x.lzh")).exitCode, 0);
}

// Names that Qt would take for its own options, relative to the folder the file manager shows:
// kestrel-menu lists them, hands them to the main program whole and after "--", and its popup
// never lets Qt read them.
TEST(ShellInvoke, NamesLikeQtOptionsStayNames) {
  test::ShellEnv env;
  std::string menu = env.Deliverable("kestrel-menu");
  ASSERT_EQ(test::Run(test::Quote(menu) + " register " + test::Quote(env.Deliverable("libKestrelExt.so"))).exitCode, 0);
  std::string folder = env.dir / "open folder";
  const std::vector<std::string> names = {"-platform", "-style", "-reverse", "-platformpluginpath"};
  for (const std::string& name : names) test::WriteFile(folder + "/" + name, "x");

  std::string list;
  for (const std::string& name : names) list += " " + test::Quote(name);
  for (const char* end : {"", " --"}) {
    SCOPED_TRACE(end);
    auto query = test::Run(test::Quote(menu) + " query" + end + " -platform", folder);
    EXPECT_EQ(query.exitCode, 0) << query.out;
    EXPECT_NE(query.out.find("\tCompress to " + folder + "/-platform.zip\n"), std::string::npos) << query.out;

    std::string record = env.dir / (std::string("args") + (*end ? "-dash" : ""));
    env.WriteRecordingProgram(env.programs + "kestrel", record);
    ASSERT_EQ(test::Run(test::Quote(menu) + " invoke 1" + end + list, folder).exitCode, 0);
    std::vector<std::string> want = {"Comress|All", "--"};
    for (const std::string& name : names) want.push_back(folder + "/" + name);
    EXPECT_EQ(test::WaitForRecord(record), want);
  }

  // The selection that once made Qt load a library from the folder: the popup waits for a choice
  // until the time limit ends it, and Qt never took a name for an option.
  test::WriteFile(folder + "/-platforma", "x");
  test::WriteFile(folder + "/-platformpluginpathz/libx.so", "x");
  auto popup = test::Run("timeout 5 " + test::Quote(menu) + " popup -platform -platforma -platformpluginpath -platformpluginpathz", folder);
  EXPECT_EQ(popup.exitCode, 124) << popup.out;
  EXPECT_EQ(popup.out.find("platform plugin"), std::string::npos) << popup.out;
}

// After "--" every token is a name, even one that holds a verb's text: nothing runs without a window.
TEST(ShellInvoke, NoVerbAfterTheEndOfOptions) {
  test::TempDir dir;
  CKestrelDoc doc;
  CMainFrame frame(&doc, {"kestrel"});
  std::string named = dir / "notes Extarct|Direct.zip", other = dir / "a.zip";
  struct Case { std::vector<std::string> argv; size_t namesFrom; int mode; std::vector<std::string> files; };
  const Case cases[] = {
      {{"--", named, other}, 0, 0, {named, other}},
      {{"--", named}, 0, 1, {}},
      {{"Extarct|Direct", "--", named, other}, 1, 3, {named, other}},
      {{"Extarct|Direct", named}, ProgramArgs::kNoEnd, 3, {named}},  // the old form, with no "--"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.front() + " " + c.argv.back());
    std::vector<std::string> words = {"kestrel"};
    words.insert(words.end(), c.argv.begin(), c.argv.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ProgramArgs own(int(argv.size()), argv.data());
    EXPECT_EQ(own.NamesFrom(), c.namesFrom);
    QStringList args = {"kestrel"};
    for (const std::string& a : own.Args()) args << QString::fromStdString(a);
    if (own.NamesFrom() != ProgramArgs::kNoEnd) args.insert(1 + qsizetype(own.NamesFrom()), "--");
    frame.m_arrCommandFiles.clear();
    EXPECT_EQ(frame.ParseShellCommandLine(args), c.mode);
    if (c.mode == 1) {
      EXPECT_EQ(frame.m_strCurrentArchive, named);
    } else {
      EXPECT_EQ(frame.m_arrCommandFiles, c.files);
    }
  }
}

// With HOME unset, kestrel-menu takes the home folder from the password database: a store another
// user planted in the shared /tmp/.config is never read, so the library it names is never loaded.
TEST(ShellInvoke, HomeUnsetNeverReadsASharedStore) {
  test::MachineLock lock("tmp-dot-config");
  const std::string shared = "/tmp/.config/kestrel/registry";
  if (fs::Exists("/tmp/.config")) GTEST_SKIP() << "/tmp/.config exists already; not touching it";
  struct Cleanup {
    ~Cleanup() { test::Run("rm -rf /tmp/.config"); }
  } cleanup;
  std::string planted = test::BuildDir() + "/tests/libkestrel_planted_library.so";
  ASSERT_TRUE(fs::Exists(planted));
  {
    test::ScopedEnv store("KESTREL_REGISTRY_DIR", shared);
    ASSERT_TRUE(shell::WriteKeys(reg::Root::ClassesRoot, shell::RegistrationKeys(planted, "/tmp/", "")));
  }
  test::TempDir dir;
  test::WriteFile(dir / "x.zip", "x");
  std::string menu = test::BuildDir() + "/Kestrel/kestrel-menu";
  auto r = test::Run("env -u HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u KESTREL_REGISTRY_DIR " +
                     test::Quote(menu) + " query " + test::Quote(dir / "x.zip"));
  EXPECT_EQ(r.out.find("planted library loaded"), std::string::npos) << r.out;
  // A user the password database does not know: told there is no home, and still nothing shared read.
  if (::getuid() == 0 && test::HaveTool("setpriv")) {
    auto nobody = test::Run("setpriv --reuid=54321 --regid=54321 --clear-groups env -u HOME -u XDG_CONFIG_HOME "
                            "-u KESTREL_REGISTRY_DIR " + test::Quote(menu) + " query " + test::Quote(dir / "x.zip"));
    EXPECT_NE(nobody.out.find("no home folder"), std::string::npos) << nobody.out;
    EXPECT_EQ(nobody.out.find("planted library loaded"), std::string::npos) << nobody.out;
  }
}
