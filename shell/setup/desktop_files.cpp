/*
 * Builds and writes the text files through which a freedesktop desktop learns of the program. The
 * table kArchiveFileNames feeds the MIME types of the desktop entry, the MIME package and the
 * xdg-mime call. Text for an Exec key passes ExecArgument first and EntryValue second, because a
 * reader undoes the two in reverse order. A missing home folder travels as an empty path, which
 * Write refuses. A failed write makes the result false but does not stop the later ones.
 */
#include "shell/setup/desktop_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "common/archive_type.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "shell/ext/shell_ids.h"

namespace kestrel::shell {
namespace {

// Single-quoted for the POSIX shell.
std::string ShellWord(const std::string& word) {
  // A quote cannot be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Write(const std::string& path, const std::string& content, int mode) {
  if (path.empty()) return false;  // no home folder to put it in
  return fs::CreateFolders(fs::ParentFolder(path)) && fs::WriteFileAtomic(path, content, mode);
}

std::string MimeList() {
  std::string out;
  for (const std::string& t : DistinctArchiveTypes()) out += t + ";";
  return out;
}

// `programs` must end with '/', since the name is appended directly. The field code %f is added
// after ExecArgument, which would double it to a literal %%f.
std::string DesktopEntry(const std::string& programs) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrel\n"
         "Name[ko]=케스트렐\n"
         "Comment=Open, extract and create archives\n"
         "Comment[ko]=압축 파일을 열고 풀고 만듭니다\n"
         "Exec=" + EntryValue(ExecArgument(programs + "kestrel") + " -- %f") + "\n"
         "Icon=" + std::string(kIconName) + "\n"
         "Terminal=false\n"
         "Categories=Utility;Archiving;Compression;\n"
         "MimeType=" + MimeList() + "\n";
}

std::string MimePackage() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const ArchiveMimeType& m : ArchiveMimeTypes()) {
    // Types not marked as ours are left to the system database.
    if (!m.ours) continue;
    // Drops the leading dot, so ".abc" gives the glob "*.abc" and the comment "ABC disc image".
    std::string ext = std::string(m.extension).substr(1);
    std::string upper = ext;
    for (char& c : upper) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    xml += "  <mime-type type=\"" + std::string(m.type) + "\">\n"
           "    <comment>" + upper + " disc image</comment>\n"
           "    <sub-class-of type=\"application/octet-stream\"/>\n"
           "    <glob pattern=\"*." + ext + "\"/>\n"
           "  </mime-type>\n";
  }
  return xml + "</mime-info>\n";
}

// Takes %F where the desktop entry takes %f: one call gets all the selected files, not a single
// one.
std::string DolphinMenu(const std::string& programs) {
  return "[Desktop Entry]\n"
         "Type=Service\n"
         "Name=Kestrel\n"
         "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=all/all;\n"
         "Actions=kestrel;\n"
         "\n"
         "[Desktop Action kestrel]\n"
         "Name=케스트렐\n"
         "Icon=" + std::string(kIconName) + "\n"
         "Exec=" + EntryValue(ExecArgument(programs + kMenuHost) + " popup -- %F") + "\n";
}

// The shell expands the list of `for name do` once, before the first pass, so the body may change
// the arguments. Each pass drops the first and appends its absolute form: in /w, "a /b" becomes
// "/b /w/a", then "/w/a /b", in the original order.
std::string NautilusScript(const std::string& programs) {
  // The file manager passes the selected names relative to the open folder, which is the
  // script's working folder: each is made absolute, and all go after "--".
  return "#!/bin/sh\n"
         "for name do\n"
         "  shift\n"
         "  case $name in\n"
         "  /*) set -- \"$@\" \"$name\" ;;\n"
         "  *) set -- \"$@\" \"$PWD/$name\" ;;\n"
         "  esac\n"
         "done\n"
         "exec " + ShellWord(programs + kMenuHost) + " popup -- \"$@\"\n";
}

}  // namespace

const std::vector<ArchiveMimeType>& ArchiveMimeTypes() {
  // Built on the first call and shared afterwards; rows without a MIME type are left out and the
  // table's order is kept.
  static const std::vector<ArchiveMimeType> types = [] {
    std::vector<ArchiveMimeType> out;
    for (const ArchiveFileName& f : kArchiveFileNames)
      if (f.mimeType) out.push_back({f.extension, f.mimeType, f.ourMimeType});
    return out;
  }();
  return types;
}

std::vector<std::string> DistinctArchiveTypes() {
  std::vector<std::string> out;
  // The list holds strings, so the search compares text rather than the table's pointers.
  for (const ArchiveMimeType& m : ArchiveMimeTypes())
    if (std::find(out.begin(), out.end(), m.type) == out.end()) out.push_back(m.type);
  return out;
}

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

DesktopFiles DesktopFilePaths() {
  std::string data = DataHome();
  // Without this test an empty folder would give paths such as "/applications/kestrel.desktop".
  return data.empty() ? DesktopFiles{} : DesktopFilePathsIn(data);
}

DesktopFiles DesktopFilePathsIn(const std::string& data) {
  // The values fill DesktopFiles by position, so this order must follow the order of its fields.
  return {data + "/applications/" + kDesktopEntryName, data + "/mime/packages/kestrel.xml",
          data + "/kio/servicemenus/kestrel.desktop", data + "/nautilus/scripts/케스트렐",
          data + "/icons/hicolor/scalable/apps/" + kIconName + ".svg"};
}

std::string ServiceAutostartPath() {
  std::string config = ConfigHome();
  return config.empty() ? std::string() : config + "/autostart/kestservice.desktop";
}

bool WriteServiceAutostart(const std::string& displayName, const std::vector<std::string>& argv,
                           const std::string& tryExec) {
  if (argv.empty()) return false;
  std::string exec;
  // An empty argument comes back as a pair of quotes, so it keeps its place and `exec` is empty
  // only before the first one. TryExec below is a plain path, not a command line, and gets no such
  // quoting.
  for (const std::string& a : argv) exec += (exec.empty() ? "" : " ") + ExecArgument(a);
  return Write(ServiceAutostartPath(),
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=" + EntryValue(displayName) + "\n"
               "TryExec=" + EntryValue(tryExec) + "\n"
               "Exec=" + EntryValue(exec) + "\n"
               "NoDisplay=true\n"
               "Terminal=false\n",
               0644);
}

std::string ExecArgument(const std::string& arg) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  // An empty argument has to be quoted too, or it would vanish from the command line.
  if (arg.find_first_of(kReserved) == std::string::npos && !arg.empty()) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      // These four stay special inside double quotes. For a$b the result is "a\$b", and EntryValue
      // then stores it as "a\\$b".
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  // A literal percent sign is doubled: single ones are field codes.
  std::string done;
  for (char c : out) done += c == '%' ? std::string("%%") : std::string(1, c);
  return done;
}

std::string EntryValue(const std::string& value) {
  std::string out;
  // One pass over the input, so a backslash added here is not escaped again.
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool WriteDesktopFiles(const std::string& programs, const DesktopFiles& files, std::vector<std::string>* written) {
  bool ok = true;
  auto put = [&](const std::string& path, const std::string& content, int mode) {
    bool done = Write(path, content, mode);
    if (done && written) written->push_back(path);
    // `done` comes from a call already made, so one failure is remembered while the remaining
    // files are still tried.
    ok = done && ok;
  };
  put(files.desktopEntry, DesktopEntry(programs), 0644);
  put(files.mimePackage, MimePackage(), 0644);
  // Service menus and scripts outside the system folders must be executable to be offered.
  put(files.dolphinMenu, DolphinMenu(programs), 0755);
  put(files.nautilusScript, NautilusScript(programs), 0755);
  return ok;
}

bool WriteDesktopIntegration(const std::string& programs) {
  DesktopFiles files = DesktopFilePaths();
  // The desktop entry is written before xdg-mime is told to use it by name. An icon that cannot be
  // read leaves the result unchanged; one that cannot be written makes it false.
  bool ok = WriteDesktopFiles(programs, files);
  // The entries name the icon by its theme name: this user's theme folder gets it.
  if (auto icon = fs::ReadFile(programs + kMenuIcon)) ok = Write(files.icon, *icon, 0644) && ok;
  std::vector<std::string> argv = {"xdg-mime", "default", kDesktopEntryName};
  for (const std::string& t : DistinctArchiveTypes()) argv.push_back(t);
  // The command stands before `&& ok`, so it runs even when an earlier write failed.
  ok = proc::RunAndWait(argv) == 0 && ok;
  return ok;
}

}  // namespace kestrel::shell
