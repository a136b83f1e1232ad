#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "shell/ext/shell_ids.h"
#include "shell/setup/desktop_files.h"
#include "tests/shell/shell_env.h"

using namespace kestrel;
using reg::Root;

namespace {

// A copy of sleep under another name, started for the test and ended by it if still running.
struct Dummy {
  int pid = 0;
  Dummy(const std::string& path) {
    test::Run("mkdir -p " + test::Quote(fs::ParentFolder(path)) + " && cp /bin/sleep " + test::Quote(path));
    EXPECT_TRUE(proc::StartDetached({path, "120"}, nullptr, &pid));
    // Wait until it runs the copy, not the program that started it.
    for (int i = 0; i < 200 && proc::FindByExecutable(path).empty(); ++i) ::usleep(10000);
  }
  ~Dummy() {
    if (pid > 0) proc::EndProcess(pid, 1000);
  }
};

}  // namespace

TEST(UninstallCleanUp, EndsOurProgramsAndRemovesWhatTheInstallWrote) {
  test::ShellEnv env;
  std::string record = env.dir / "service-started";
  std::string stub = reg::StoreFolder() + "/windows/kestmanager";
  test::WriteFile(stub, "#!/bin/sh\necho started >> " + test::Quote(record) + "\nexec sleep 120\n");
  test::Run("chmod 755 " + test::Quote(stub));
  void* setup = ::dlopen((env.Deliverable("libinstKestExt.so")).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(setup);
  ASSERT_EQ(reinterpret_cast<int (*)()>(::dlsym(setup, "wrtExt"))(), 1);
  ::dlclose(setup);
  ASSERT_TRUE(svc::IsServiceRunning("KestService"));
  shell::DesktopFiles files = shell::DesktopFilePaths();
  ASSERT_TRUE(fs::Exists(files.desktopEntry));
  ASSERT_TRUE(fs::Exists(shell::ServiceAutostartPath()));

  Dummy platter(env.programs + "platter");
  Dummy stranger(env.dir / "elsewhere/notkestrel");
  Dummy sameName(env.dir / "elsewhere/platter");  // our name, not our file
  ASSERT_TRUE(proc::IsRunning(platter.pid) && proc::IsRunning(stranger.pid) && proc::IsRunning(sameName.pid));

  // The menu folder with a subfolder, shortcuts on both desktops, and a link of a menu folder's name.
  std::string apps = env.dir / "home/.local/share/applications";
  test::WriteFile(apps + "/케스트렐/케스트렐.desktop", "x");
  test::WriteFile(apps + "/케스트렐/도구/kest7z.desktop", "x");
  test::WriteFile(env.dir / "home/Desktop/케스트렐.desktop", "x");
  test::WriteFile(env.dir / "home/바탕 화면/케스트렐.desktop", "x");
  test::WriteFile(env.dir / "home/Desktop/other.desktop", "x");
  test::WriteFile(env.dir / "precious/file.txt", "keep");
  ASSERT_EQ(::symlink((env.dir / "precious").c_str(), (apps + "/케스트렐/linked").c_str()), 0);
  std::string library = StateFolder("Platter") + "/pltcd.lst";
  test::WriteFile(library, std::string(548, 'x'));
  // Another program's uninstall entry whose name merely contains ours.
  std::string otherEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelTools";
  ASSERT_TRUE(reg::SetString(Root::LocalMachine, otherEntry, "DisplayName", "케스트렐 도구 모음"));
  std::string otherHome = env.dir / "other-home/Desktop/케스트렐.desktop";
  test::WriteFile(otherHome, "x");

  ASSERT_EQ(test::CallExport(env.Deliverable("libunstKest.so"), "unstkst"), 1);

  EXPECT_FALSE(proc::IsRunning(platter.pid));
  EXPECT_TRUE(proc::IsRunning(stranger.pid));
  EXPECT_TRUE(proc::IsRunning(sameName.pid));
  EXPECT_FALSE(reg::KeyExists(Root::LocalMachine, shell::kUninstallKey));
  EXPECT_TRUE(reg::KeyExists(Root::LocalMachine, otherEntry));
  // Files at every depth go, folders stay; the linked folder goes as a link and its target stays.
  EXPECT_FALSE(fs::Exists(apps + "/케스트렐/케스트렐.desktop"));
  EXPECT_FALSE(fs::Exists(apps + "/케스트렐/도구/kest7z.desktop"));
  EXPECT_TRUE(fs::IsFolder(apps + "/케스트렐/도구"));
  EXPECT_FALSE(fs::Exists(apps + "/케스트렐/linked"));
  EXPECT_EQ(test::ReadFile(env.dir / "precious/file.txt"), "keep");
  EXPECT_FALSE(fs::Exists(env.dir / "home/Desktop/케스트렐.desktop"));
  EXPECT_FALSE(fs::Exists(env.dir / "home/바탕 화면/케스트렐.desktop"));
  EXPECT_TRUE(fs::Exists(env.dir / "home/Desktop/other.desktop"));
  EXPECT_TRUE(fs::Exists(otherHome));
  for (const std::string& f : {files.desktopEntry, files.dolphinMenu, files.nautilusScript})
    EXPECT_FALSE(fs::Exists(f)) << f;
  // The service is ended and gone; Platter's library with it.
  EXPECT_FALSE(svc::IsServiceRunning("KestService"));
  EXPECT_FALSE(svc::ServiceExists("KestService"));
  EXPECT_FALSE(fs::Exists(shell::ServiceAutostartPath()));  // nothing starts it at the next login
  EXPECT_FALSE(fs::Exists(library));
  // Associations and the extension's keys stay.
  EXPECT_EQ(reg::GetString(Root::ClassesRoot, ".zip", ""), "Kestrel.zip");
  EXPECT_EQ(reg::GetString(Root::LocalMachine, "SOFTWARE\\Classes\\.rar", ""), "Kestrel.rar");
  for (const std::string& key : shell::HandlerKeys()) EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, key)) << key;
  EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, "CLSID\\" + com::GuidToString(shell::CLSID_KestrelContextMenu)));
  EXPECT_EQ(shell::DistinctArchiveTypes().size(), 22u);
  EXPECT_TRUE(fs::Exists(files.mimePackage));
}

TEST(UninstallCleanUp, MenuFolderThatIsALinkAndXpSkipsTheServiceStep) {
  test::ShellEnv env;
  test::ScopedEnv os("KESTREL_OS_VERSION_CODE", "5");
  std::string apps = env.dir / "home/.local/share/applications";
  test::WriteFile(env.dir / "target/keep.desktop", "keep");
  fs::CreateFolders(apps);
  ASSERT_EQ(::symlink((env.dir / "target").c_str(), (apps + "/케스트렐").c_str()), 0);
  std::string library = StateFolder("Platter") + "/pltcd.lst";
  test::WriteFile(library, "x");
  svc::ServiceConfig c;
  c.name = "KestService";
  c.argv = {"/bin/true"};
  ASSERT_TRUE(svc::CreateService(c));

  ASSERT_EQ(test::CallExport(env.Deliverable("libunstKest.so"), "unstkst"), 1);
  struct stat st;
  EXPECT_NE(::lstat((apps + "/케스트렐").c_str(), &st), 0);
  EXPECT_EQ(test::ReadFile(env.dir / "target/keep.desktop"), "keep");
  EXPECT_TRUE(svc::ServiceExists("KestService"));
  EXPECT_TRUE(fs::Exists(library));
  // Nothing left to do the second time, and nothing breaks. Without its entry the library looks
  // for the programs beside itself, where other tests run the build's own: it is pointed back
  // at the test's install folder.
  reg::SetString(Root::LocalMachine, shell::kUninstallKey, "InstallLocation", env.install);
  EXPECT_EQ(test::CallExport(env.Deliverable("libunstKest.so"), "unstkst"), 1);
}
