/*
 * Runs the setup library's wrtExt export inside a private desktop and compares what it leaves
 * behind with the expected state: registry values under two roots, a running helper service with
 * its login entry, desktop and MIME files, and file-manager actions. What a test needs beforehand,
 * such as the service stub, a staged library or a version code, has to be in place before the
 * export is called. The tests that set the version code to 5 or 2 run without the service. The
 * last two tests call the quoting and MIME-list functions directly.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include "common/archive_type.h"
#include "platform/com.h"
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

// Every key and value of the three roots, as text, to compare two runs.
std::string StoreText() {
  return test::ReadFile(reg::StoreFolder() + "/HKCR.reg") + test::ReadFile(reg::StoreFolder() + "/HKLM.reg");
}

// Both folders lie under the store folder, which ShellEnv redirects, so what the install puts into
// them lands inside the test folder.
std::string Sys() { return reg::StoreFolder() + "/system"; }
std::string Win() { return reg::StoreFolder() + "/windows"; }

// The helper service's program: records its arguments and stays until it is ended.
void WriteServiceStub(const std::string& record) {
  // Each start appends its arguments, one per line, so the number of "/Service" lines in the
  // record counts the starts. The exec turns the shell itself into sleep, so the process that was
  // started is the one that stops; without it, ending the shell could leave sleep behind.
  std::string path = Win() + "/kestmanager";
  test::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + test::Quote(record) + "\nexec sleep 120\n");
  test::Run("chmod 755 " + test::Quote(path));
}

void StopServiceIfRunning() { svc::StopService("KestService", 2000); }

}  // namespace

TEST(InstallRegistration, WritesTheExtensionKeysServiceAndAssociations) {
  test::ShellEnv env;
  std::string started = env.dir / "service-started";
  WriteServiceStub(started);
  ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);

  std::string library = env.programs + "libKestrelExt.so";
  std::string clsid = com::GuidToString(shell::CLSID_KestrelContextMenu);
  std::vector<shell::KeyValue> set = shell::RegistrationKeys(library, Sys() + "/", "");
  ASSERT_EQ(set.size(), 18u);  // seventeen keys, InprocServer32 with two values
  for (const auto& [root, prefix] : {std::pair{Root::ClassesRoot, std::string()},
                                     std::pair{Root::LocalMachine, std::string("SOFTWARE\\CLASSES\\")}})
    for (const shell::KeyValue& kv : set)
      EXPECT_EQ(reg::GetString(root, prefix + kv.key, kv.name), kv.value) << prefix + kv.key << " " << kv.name;
  // Two entries are spelled out here, so that they are checked without relying on the list from
  // RegistrationKeys.
  EXPECT_EQ(reg::GetString(Root::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", ""), library);
  EXPECT_EQ(reg::GetString(Root::LocalMachine, "SOFTWARE\\CLASSES\\Drive\\shellex\\ContextMenuHandlers\\KestrelExt", ""), clsid);

  // The nineteen associations; ".Z" and ".z" are one key, and the later block's class stays.
  std::string command = "\"" + env.programs + "kestrel\" \"%1\"";
  for (const char* ext : ArchiveExtensionList) {
    // ".zip" expects "Kestrel.zip", but ".Z" expects "Kestrel.z": reading ".Z" gives back what was
    // stored last under the shared key.
    std::string cls = std::string("Kestrel") + (std::string(ext) == ".Z" ? ".z" : ext);
    for (const auto& [root, prefix] : {std::pair{Root::ClassesRoot, std::string()},
                                       std::pair{Root::LocalMachine, std::string("SOFTWARE\\Classes\\")}}) {
      SCOPED_TRACE(prefix + ext);
      EXPECT_EQ(reg::GetString(root, prefix + ext, ""), cls);
      EXPECT_EQ(reg::GetString(root, prefix + cls, ""), "Kestrel zip file");
      EXPECT_EQ(reg::GetString(root, prefix + cls + "\\DefaultIcon", ""), env.programs + "kestrel");
      EXPECT_TRUE(reg::KeyExists(root, prefix + cls + "\\Shell\\Open"));
      EXPECT_EQ(reg::GetString(root, prefix + cls + "\\Shell\\Open\\Command", ""), command);
    }
  }

  // The helper service: recorded, made automatic, started as our own process with its argument.
  std::string key = svc::ServiceKey("KestService");
  EXPECT_EQ(reg::GetDword(Root::LocalMachine, key, "Start"), 2u);
  EXPECT_EQ(reg::GetString(Root::LocalMachine, key, "DisplayName"), "kestmanager Service");
  EXPECT_EQ(reg::GetString(Root::LocalMachine, key, "ImagePath"), Win() + "/kestmanager /Service");
  EXPECT_EQ(reg::GetDword(Root::LocalMachine, key, "Type"), 0x110u);
  EXPECT_TRUE(svc::IsServiceRunning("KestService"));
  // The service runs detached and may count as running before the stub has written its line, so
  // this polls for up to 500 times 10 ms, five seconds.
  for (int i = 0; i < 500 && test::ReadFile(started).empty(); ++i) ::usleep(10000);
  EXPECT_EQ(test::ReadFile(started), "/Service\n");
  // Automatic start: the login session starts it through its record, passing the entry over
  // while the service's program is missing.
  std::string autostart = env.dir / "home/.config/autostart/kestservice.desktop";
  ASSERT_EQ(shell::ServiceAutostartPath(), autostart);
  std::string entry = test::ReadFile(autostart);
  EXPECT_NE(entry.find("\nTryExec=" + Win() + "/kestmanager\n"), std::string::npos) << entry;
  ASSERT_TRUE(test::HaveTool("desktop-file-validate"));
  auto autostartCheck = test::Run("desktop-file-validate " + test::Quote(autostart));
  EXPECT_EQ(autostartCheck.exitCode, 0) << autostartCheck.out;
  // As the next login runs it: the record learns the process, and stopping the service ends it.
  StopServiceIfRunning();
  ASSERT_FALSE(svc::IsServiceRunning("KestService"));
  // The test's install folder holds just what a test puts there, so the built kestrel-service is
  // linked in for the login command to find.
  ASSERT_EQ(::symlink(env.Deliverable("kestrel-service").c_str(), (env.programs + "kestrel-service").c_str()), 0);
  // The leading newline keeps the search from stopping at "TryExec=". The marker is 6 characters
  // long: found at 40 with the line ending at 60, the command starts at 46 and is 60 - 40 - 6 = 14
  // characters long.
  size_t exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  std::string atLogin = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
  // Its output to a file: the service it leaves running would hold a pipe open.
  std::string log = env.dir / "login.log";
  atLogin += " >" + test::Quote(log) + " 2>&1";
  ASSERT_EQ(test::Run(atLogin).exitCode, 0) << atLogin << "\n" << test::ReadFile(log);
  ASSERT_TRUE(svc::IsServiceRunning("KestService"));
  int pid = int(*reg::GetDword(Root::LocalMachine, key, "ProcessId"));
  for (int i = 0; i < 500 && test::ReadFile(started) == "/Service\n"; ++i) ::usleep(10000);
  // One line comes from the install and one from the login command.
  EXPECT_EQ(test::ReadFile(started), "/Service\n/Service\n");
  EXPECT_EQ(test::Run(atLogin).exitCode, 0);  // a second login starts no second copy
  ASSERT_TRUE(svc::StopService("KestService", 2000));
  EXPECT_FALSE(proc::IsRunning(pid));
  // The second install run has to meet a running service. The start comes before the store is
  // captured because the record holds the process id, which differs from one start to the next.
  ASSERT_EQ(svc::StartService("KestService"), true);
  test::WriteFile(started, "/Service\n");

  // A second run writes the same and starts nothing more.
  std::string first = StoreText();
  ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);
  EXPECT_EQ(StoreText(), first);
  ::usleep(200000);
  // The pause before this gives a wrongly started second copy time to append its line; without it
  // the check could pass too early.
  EXPECT_EQ(test::ReadFile(started), "/Service\n");
  StopServiceIfRunning();
}

TEST(InstallRegistration, OlderWindowsCodesSkipTheServiceAndOnlyWin98GetsTheRuntime) {
  test::ShellEnv env;
  test::WriteFile(env.programs + "w9rtl.dat", "runtime");
  // The order matters: code 5 must leave no atl.dll, and code 2 creates one in the same folder.
  // The other way round, the run with 5 would find the file left by 2.
  for (int code : {5, 2}) {
    SCOPED_TRACE(code);
    test::ScopedEnv os("KESTREL_OS_VERSION_CODE", std::to_string(code));
    ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);
    EXPECT_FALSE(svc::ServiceExists("KestService"));
    EXPECT_EQ(fs::Exists(Sys() + "/atl.dll"), code == 2);
  }
  EXPECT_EQ(test::ReadFile(Sys() + "/atl.dll"), "runtime");
  // Different content in the source makes an overwrite visible. The version code is set again
  // below because the one in the loop ended with its scope.
  test::WriteFile(env.programs + "w9rtl.dat", "newer");
  test::ScopedEnv os("KESTREL_OS_VERSION_CODE", "2");
  ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);
  EXPECT_EQ(test::ReadFile(Sys() + "/atl.dll"), "runtime");  // never overwritten
}

TEST(InstallRegistration, StagedExtensionReplacesTheOldOneInOneRename) {
  test::ShellEnv env;
  test::ScopedEnv os("KESTREL_OS_VERSION_CODE", "5");
  // Plain text stands in for both libraries, so the content alone tells which file ended up under
  // the installed name.
  test::WriteFile(env.programs + "libKestrelExt.so", "old");
  test::WriteFile(env.programs + "libkestrelEmn.so", "new");
  ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);
  EXPECT_EQ(test::ReadFile(env.programs + "libKestrelExt.so"), "new");
  EXPECT_FALSE(fs::Exists(env.programs + "libkestrelEmn.so"));
  // Nothing staged: the installed one stays.
  ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);
  EXPECT_EQ(test::ReadFile(env.programs + "libKestrelExt.so"), "new");
}

TEST(InstallRegistration, DesktopEntryTypesAndFileManagerActions) {
  test::ShellEnv env;
  test::ScopedEnv os("KESTREL_OS_VERSION_CODE", "5");
  ASSERT_TRUE(test::HaveTool("desktop-file-validate")) << "scripts/deps.sh installs desktop-file-utils";
  ASSERT_EQ(test::CallExport(env.Deliverable("libinstKestExt.so"), "wrtExt"), 1);
  shell::DesktopFiles files = shell::DesktopFilePaths();
  EXPECT_EQ(files.desktopEntry, env.dir / "home/.local/share/applications/kestrel.desktop");

  auto valid = test::Run("desktop-file-validate " + test::Quote(files.desktopEntry));
  EXPECT_EQ(valid.exitCode, 0) << valid.out;
  // The validator can print warnings and hints and still exit with 0, so the output has to be
  // empty as well.
  EXPECT_EQ(valid.out, "");
  std::string entry = test::ReadFile(files.desktopEntry);
  // The install folder holds a blank and single quotes: the program is one quoted argument.
  EXPECT_NE(entry.find("Exec=\"" + env.programs + "kestrel\" -- %f\n"), std::string::npos) << entry;

  for (const char* type : {"application/zip", "application/x-7z-compressed", "application/x-nrg"}) {
    auto def = test::Run("xdg-mime query default " + std::string(type));
    EXPECT_EQ(def.out, "kestrel.desktop\n") << type;
  }

  // Our own types for the two disc images, accepted by the MIME database tool (run by the install).
  std::string globs = test::ReadFile(env.dir / "home/.local/share/mime/globs2");
  // A globs2 line is weight, type and pattern; the search leaves out the weight, so its value is
  // not fixed here.
  EXPECT_NE(globs.find("application/x-nrg:*.nrg"), std::string::npos) << globs;
  EXPECT_NE(globs.find("application/x-lcd-image:*.lcd"), std::string::npos);
  auto db = test::Run("update-mime-database " + test::Quote(env.dir / "home/.local/share/mime"));
  EXPECT_EQ(db.exitCode, 0) << db.out;

  // Every other extension keeps the type the system database already gives it.
  std::string system = test::ReadFile("/usr/share/mime/globs2");
  for (const shell::ArchiveMimeType& m : shell::ArchiveMimeTypes()) {
    std::string ext = m.extension;
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // For ".7z" the text sought is ":application/x-7z-compressed:*.7z" and a newline. The colon,
    // the star and the newline pin both ends, so a longer extension or type cannot match by
    // accident. The check below works both ways: a type the system knows must not be marked as
    // ours, and one it lacks must be.
    bool known = system.find(":" + std::string(m.type) + ":*" + ext + "\n") != std::string::npos;
    EXPECT_EQ(known, !m.ours) << m.extension << " " << m.type;
  }

  // The file-manager actions call kestrel-menu with the selection, and may be run.
  std::string dolphin = test::ReadFile(files.dolphinMenu);
  EXPECT_NE(dolphin.find("Exec=\"" + env.programs + "kestrel-menu\" popup -- %F\n"), std::string::npos) << dolphin;
  // The validator knows no service menus; their Exec line is checked inside an application entry.
  size_t exec = dolphin.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  std::string probe = env.dir / "probe.desktop";
  // The part cut from the menu file begins with the newline before "Exec=", which also ends the
  // Name line.
  test::WriteFile(probe, "[Desktop Entry]\nType=Application\nName=probe" + dolphin.substr(exec));
  auto probeCheck = test::Run("desktop-file-validate " + test::Quote(probe));
  EXPECT_EQ(probeCheck.out, "");
  // Nautilus gives the names relative to the open folder, where it runs the script: each reaches
  // kestrel-menu absolute and after "--", whatever it holds.
  std::string record = env.dir / "menu-args";
  env.WriteRecordingProgram(env.programs + "kestrel-menu", record);
  std::string folder = env.dir / "open folder";
  test::WriteFile(folder + "/.keep", "");
  // Names that could pass for options, quotes, a line break and shell syntax, and a bare "--".
  // Relative names get the folder and a slash in front and are not tidied, so "./-reverse" keeps
  // its "./"; the absolute one passes unchanged. The recording program separates arguments with
  // NUL, so a name with a line break stays one entry.
  const std::vector<std::string> given = {"-platform", "a 'b' \"c\"\n$(d)", "--", "/abs/-style", "./-reverse"};
  std::string cmd = test::Quote(files.nautilusScript);
  for (const std::string& name : given) cmd += " " + test::Quote(name);
  ASSERT_EQ(test::Run(cmd, folder).exitCode, 0);
  EXPECT_EQ(test::WaitForRecord(record),
            (std::vector<std::string>{"popup", "--", folder + "/-platform", folder + "/a 'b' \"c\"\n$(d)", folder + "/--",
                                      "/abs/-style", folder + "/./-reverse"}));
  struct stat st;
  ASSERT_EQ(::stat(files.nautilusScript.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(::stat(files.dolphinMenu.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(InstallRegistration, ExecArgumentQuoting) {
  struct Case { std::string arg, exec; };
  // A plain path stays bare and a blank brings double quotes. Inside the quotes a backslash goes
  // before a double quote, dollar sign, backtick or backslash. A percent sign is doubled even
  // without quotes, since a single one starts a field code such as %f.
  std::vector<Case> cases = {
      {"/opt/kestrel/kestrel", "/opt/kestrel/kestrel"},
      {"/opt/my apps/kestrel", "\"/opt/my apps/kestrel\""},
      {"/o\"p$t`x\\y", "\"/o\\\"p\\$t\\`x\\\\y\""},
      {"/100%/k", "/100%%/k"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::ExecArgument(c.arg), c.exec) << c.arg;
  // Value escaping is a separate layer: it doubles the backslash and writes a line break as \n,
  // but leaves double quotes alone.
  EXPECT_EQ(shell::EntryValue("\"a\\b\"\nc"), "\"a\\\\b\"\\nc");
}

// Pins all 23 rows by position, so a new, moved or retyped entry has to be changed here too. ".Z"
// and ".z" are separate rows with one type, which leaves 22 distinct types.
TEST(DesktopFiles, MimeListKeepsItsTypesAndOrder) {
  struct Want {
    const char* extension;
    const char* type;
    bool ours;
  } want[] = {
      {".zip", "application/zip", false},
      {".rar", "application/vnd.rar", false},
      {".cab", "application/vnd.ms-cab-compressed", false},
      {".tar", "application/x-tar", false},
      {".lzh", "application/x-lha", false},
      {".alz", "application/x-alz", false},
      {".gz", "application/gzip", false},
      {".tgz", "application/x-compressed-tar", false},
      {".bz2", "application/x-bzip", false},
      {".7z", "application/x-7z-compressed", false},
      {".Z", "application/x-compress", false},
      {".z", "application/x-compress", false},
      {".zoo", "application/x-zoo", false},
      {".jar", "application/x-java-archive", false},
      {".arj", "application/x-arj", false},
      {".rpm", "application/x-rpm", false},
      {".iso", "application/x-cd-image", false},
      {".lcd", "application/x-lcd-image", true},
      {".nrg", "application/x-nrg", true},
      {".tar.bz2", "application/x-bzip-compressed-tar", false},
      {".tar.Z", "application/x-tarz", false},
      {".cpio", "application/x-cpio", false},
      {".src.rpm", "application/x-source-rpm", false},
  };
  const std::vector<shell::ArchiveMimeType>& got = shell::ArchiveMimeTypes();
  // Stops the test on a different length, because the loop runs to the size of got and indexes
  // want with it.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_STREQ(got[i].extension, want[i].extension) << i;
    EXPECT_STREQ(got[i].type, want[i].type) << i;
    EXPECT_EQ(got[i].ours, want[i].ours) << i;
  }
}
