// The uninstall clean-up: ends the suite's running programs, removes its uninstall entry, its
// menu folder, desktop shortcuts and the desktop files the install wrote, its helper service
// and Platter's image library. Associations and the extension's keys stay.
#pragma once
#include <string>
#include <vector>

#include "shell/setup/setup_steps.h"

namespace kestrel::shell {

// How long a program or the service gets to end before it is killed.
inline constexpr int kEndWaitMs = 10000;

// The suite's program files whose running processes are ended.
std::vector<std::string> SuitePrograms(const InstallPaths& paths);
void KillSuiteProcesses(const InstallPaths& paths);
void RemoveUninstallEntry();
void RemoveShortcuts();
void RemoveHelperService();
void DeleteDriveListFile();

// Deletes every file below `folder` at any depth and keeps the folders. A link is removed as a
// link and never followed.
void DeleteFolderFiles(const std::string& folder);

// Every step of the uninstall, in order; failures leave the later steps to run.
void RunUninstallSteps();

}  // namespace kestrel::shell
