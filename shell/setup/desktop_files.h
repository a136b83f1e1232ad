// What the desktop reads: the program's desktop entry, MIME types for the archive types the
// system database lacks, the default-application choice, and the file-manager actions that
// call kestrel-menu. All of it lies in the user's own XDG folders.
#pragma once
#include <string>
#include <vector>

namespace kestrel::shell {

struct ArchiveMimeType {
  const char* extension;  // as in the nineteen-extension list, then further names the browser reads
  const char* type;
  bool ours;              // defined by our own MIME package
};
const std::vector<ArchiveMimeType>& ArchiveMimeTypes();
// The distinct types, in list order.
std::vector<std::string> DistinctArchiveTypes();

// $XDG_DATA_HOME (default ~/.local/share) and $XDG_CONFIG_HOME (default ~/.config); empty when
// there is no home folder.
std::string DataHome();
std::string ConfigHome();

inline constexpr const char* kDesktopEntryName = "kestrel.desktop";
// The icon's theme name: <data>/icons/hicolor/scalable/apps/kestrel.svg.
inline constexpr const char* kIconName = "kestrel";
// The files the install step writes, for the uninstall to remove again.
struct DesktopFiles {
  std::string desktopEntry;    // <data>/applications/kestrel.desktop
  std::string mimePackage;     // <data>/mime/packages/kestrel.xml
  std::string dolphinMenu;     // <data>/kio/servicemenus/kestrel.desktop
  std::string nautilusScript;  // <data>/nautilus/scripts/케스트렐
  std::string icon;            // <data>/icons/hicolor/scalable/apps/kestrel.svg (not written by WriteDesktopFiles)
};
DesktopFiles DesktopFilePaths();
// The same files below another data folder (an install's <prefix>/share).
DesktopFiles DesktopFilePathsIn(const std::string& data);

// $XDG_CONFIG_HOME/autostart/kestservice.desktop: what starts the automatic helper service at login.
std::string ServiceAutostartPath();
// Writes that entry to run `argv` (nothing when it is empty), passed over while `tryExec` is missing.
bool WriteServiceAutostart(const std::string& displayName, const std::vector<std::string>& argv,
                           const std::string& tryExec);

// One argument of a desktop entry's Exec key, quoted where the entry rules ask for it.
std::string ExecArgument(const std::string& arg);
// A value of a desktop entry as the file stores it (backslashes and line breaks escaped).
std::string EntryValue(const std::string& value);

// Writes the four files (each replaced whole) for the programs in `programFolder`. True when all were written.
// `written`, when given, gets the path of every file written.
bool WriteDesktopFiles(const std::string& programFolder, const DesktopFiles& files,
                       std::vector<std::string>* written = nullptr);
// Writes every file (each replaced whole) for the programs in `programFolder` (ending with '/'),
// then makes the main program the default for the archive types. True when all of it was written.
bool WriteDesktopIntegration(const std::string& programFolder);

}  // namespace kestrel::shell
