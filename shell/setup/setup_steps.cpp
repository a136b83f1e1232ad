#include "shell/setup/setup_steps.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/archive_type.h"
#include "common/folders.h"
#include "common/os_version.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "shell/ext/context_menu.h"
#include "shell/ext/shell_ids.h"
#include "shell/setup/desktop_files.h"

namespace kestrel::shell {
namespace {

using reg::Root;

// The new copy the installer left beside the old one takes its place in one rename, so a file
// manager that has the old one loaded keeps it and every later load gets the new one.
void SwapStagedExtension(const InstallPaths& paths) {
  std::string staged = paths.programs + kStagedExtensionLibrary;
  if (fs::Exists(staged)) std::rename(staged.c_str(), (paths.programs + kExtensionLibrary).c_str());
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

InstallPaths CurrentInstallPaths() {
  InstallPaths p;
  p.programs = InstallLocationBeside(OwnFolder()) + "Kestrel/";
  p.sys = reg::StoreFolder() + "/system";
  p.win = reg::StoreFolder() + "/windows";
  return p;
}

void RegisterShellExtension(const InstallPaths& paths) {
  SwapStagedExtension(paths);
  std::string library = paths.programs + kExtensionLibrary;
  WriteKeys(Root::ClassesRoot, RegistrationKeys(library, paths.sys + "/", ""));
  WriteKeys(Root::LocalMachine, RegistrationKeys(library, paths.sys + "/", "SOFTWARE\\CLASSES\\"));
}

void InstallHelperService(const InstallPaths& paths) {
  svc::ServiceConfig c;
  c.name = kServiceName;
  c.displayName = kServiceDisplayName;
  c.type = 0x110;
  c.startType = svc::kStartDemand;
  c.errorControl = 1;
  std::string program = paths.win + "/" + kServiceProgram;
  c.imagePath = program + " /Service";
  c.account = "LocalSystem";
  c.argv = {program, "/Service"};
  svc::CreateService(c);
}

void StartHelperService() {
  if (svc::ServiceExists(kServiceName)) svc::StartService(kServiceName);
}

void SetHelperServiceAutoStart(const InstallPaths& paths) {
  std::string key = svc::ServiceKey(kServiceName);
  if (!reg::KeyExists(Root::LocalMachine, key)) return;
  reg::SetDword(Root::LocalMachine, key, "Start", svc::kStartAutomatic);
  // Automatic start means at every login: the desktop session starts what its autostart folder
  // names. It starts the service through its record, so the record knows the process; the entry
  // is passed over while the service's program is missing.
  std::vector<std::string> command = svc::ServiceCommand(kServiceName);
  if (command.empty()) return;
  WriteServiceAutostart(kServiceDisplayName, {paths.programs + kServiceStarter, "start", kServiceName}, command[0]);
}

void RegisterFileAssociations(const InstallPaths& paths) {
  // The program path comes from the install folder and is quoted, so a folder with blanks works.
  std::string program = paths.programs + "kestrel";
  std::string command = Quoted(program) + " \"%1\"";
  std::vector<KeyValue> classes, machine;
  for (const char* ext : ArchiveExtensionList) {
    std::string cls = std::string("Kestrel") + ext;
    std::vector<KeyValue> keys = {
        {ext, "", cls},
        {cls, "", "Kestrel zip file"},
        {cls + "\\DefaultIcon", "", program},
        {cls + "\\Shell", "", "", true},
        {cls + "\\Shell\\Open", "", "", true},
        {cls + "\\Shell\\Open\\Command", "", command},
    };
    for (KeyValue& kv : keys) {
      classes.push_back(kv);
      kv.key = "SOFTWARE\\Classes\\" + kv.key;
      machine.push_back(std::move(kv));
    }
  }
  WriteKeys(Root::ClassesRoot, classes);
  WriteKeys(Root::LocalMachine, machine);
  WriteDesktopIntegration(paths.programs);
}

void InstallAtlRuntime(const InstallPaths& paths) {
  if (GetOsVersionCode() != 2) return;
  std::string target = paths.sys + "/atl.dll";
  if (fs::Exists(target)) return;
  auto content = fs::ReadFile(paths.programs + "w9rtl.dat");
  if (content && fs::CreateFolders(paths.sys)) fs::WriteFileAtomic(target, *content);
}

void NotifyAssociationsChanged() {
  std::string data = DataHome();
  if (data.empty()) return;
  if (fs::IsFolder(data + "/mime/packages")) proc::RunAndWait({"update-mime-database", data + "/mime"});
  if (fs::IsFolder(data + "/applications")) proc::RunAndWait({"update-desktop-database", data + "/applications"});
}

void RunInstallSteps() {
  InstallPaths paths = CurrentInstallPaths();
  RegisterShellExtension(paths);
  if (GetOsVersionCode() > 5) {
    InstallHelperService(paths);
    StartHelperService();
    SetHelperServiceAutoStart(paths);
  }
  RegisterFileAssociations(paths);
  InstallAtlRuntime(paths);
  NotifyAssociationsChanged();
}

}  // namespace kestrel::shell
