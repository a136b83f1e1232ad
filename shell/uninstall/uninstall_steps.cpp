#include "shell/uninstall/uninstall_steps.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/folders.h"
#include "common/os_version.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/user_folders.h"
#include "shell/setup/desktop_files.h"

namespace kestrel::shell {
namespace {

constexpr const char* kProductName = "케스트렐";

bool IsRealFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a file or a link; a real folder is left alone.
void DeleteEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

// "tree": the files below the folder, then the folder itself when nothing is left in it.
// A link of that name is taken away as a link; its target stays.
void RemoveTree(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    if (S_ISLNK(st.st_mode)) ::unlink(folder.c_str());
    return;
  }
  DeleteFolderFiles(folder);
  ::rmdir(folder.c_str());
}

}  // namespace

std::vector<std::string> SuitePrograms(const InstallPaths& paths) {
  std::vector<std::string> out;
  for (const char* name : {"kestrel", "platter", "pltist", "pltrsh", "pltmtr", "kestmanager", "kestdv"})
    out.push_back(paths.programs + name);
  out.push_back(paths.win + "/" + kServiceProgram);
  return out;
}

void KillSuiteProcesses(const InstallPaths& paths) {
  // Only our own files, matched by what the process runs, never by a name it happens to contain.
  // Each is ended as the process found: ending one may take the whole wait, and by then an id
  // found earlier may belong to another program.
  for (const std::string& program : SuitePrograms(paths)) {
    std::vector<unsigned long long> started;
    std::vector<int> pids = proc::FindByExecutable(program, &started);
    for (size_t i = 0; i < pids.size(); ++i)
      if (pids[i] != ::getpid()) proc::EndProcess(pids[i], kEndWaitMs, started[i]);
  }
}

void RemoveUninstallEntry() { reg::DeleteKey(reg::Root::LocalMachine, kUninstallKey); }

void DeleteFolderFiles(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    if (IsRealFolder(path))
      DeleteFolderFiles(path);
    else
      DeleteEntry(path);
  }
  ::closedir(d);
}

void RemoveShortcuts() {
  // This user's menu folder and desktop shortcuts (English and Korean desktop names), then the
  // desktop entry and file-manager actions the install wrote. Nothing in another home.
  if (std::string data = DataHome(); !data.empty()) RemoveTree(data + "/applications/" + kProductName);
  std::string home = HomeFolder();
  if (!home.empty())
    for (const char* desktop : {"/Desktop/", "/바탕 화면/"}) DeleteEntry(home + desktop + kProductName + ".desktop");
  DesktopFiles files = DesktopFilePaths();
  for (const std::string& f : {files.desktopEntry, files.dolphinMenu, files.nautilusScript, files.icon})
    if (!f.empty()) DeleteEntry(f);
}

void RemoveHelperService() {
  svc::StopService(kServiceName, kEndWaitMs);
  svc::DeleteService(kServiceName);
  if (std::string autostart = ServiceAutostartPath(); !autostart.empty()) DeleteEntry(autostart);
}

void DeleteDriveListFile() {
  std::string folder = StateFolder("Platter");
  if (!folder.empty()) DeleteEntry(folder + "/pltcd.lst");
}

void RunUninstallSteps() {
  InstallPaths paths = CurrentInstallPaths();
  KillSuiteProcesses(paths);
  RemoveUninstallEntry();
  RemoveShortcuts();
  NotifyAssociationsChanged();
  if (GetOsVersionCode() > 5) {
    RemoveHelperService();
    DeleteDriveListFile();
  }
}

}  // namespace kestrel::shell
