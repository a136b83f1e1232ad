// The install-time registration of the suite: the extension's keys, the helper service, the
// archive associations and what the desktop reads. wrtExt runs the steps in order.
#pragma once
#include <string>

namespace kestrel::shell {

inline constexpr const char* kServiceName = "KestService";
inline constexpr const char* kServiceDisplayName = "kestmanager Service";
inline constexpr const char* kServiceProgram = "kestmanager";
// In the install folder's "Kestrel/": starts a recorded service (what the autostart entry runs).
inline constexpr const char* kServiceStarter = "kestrel-service";
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel";

struct InstallPaths {
  std::string programs;  // <install folder>/Kestrel/
  std::string sys;       // the store's system/ folder
  std::string win;       // the store's windows/ folder
};
// For the library or program that holds this code.
InstallPaths CurrentInstallPaths();

void RegisterShellExtension(const InstallPaths& paths);
void InstallHelperService(const InstallPaths& paths);
void StartHelperService();
// Also writes the autostart entry that starts it at every login through kestrel-service.
void SetHelperServiceAutoStart(const InstallPaths& paths);
void RegisterFileAssociations(const InstallPaths& paths);
void InstallAtlRuntime(const InstallPaths& paths);
// Tells the desktop that types and applications changed (its caches are rebuilt).
void NotifyAssociationsChanged();

// Every step of the install, in order; failures leave the later steps to run.
void RunInstallSteps();

}  // namespace kestrel::shell
