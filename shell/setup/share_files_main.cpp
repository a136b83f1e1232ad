// kestrel-share-files PROGRAMS DATA: writes the desktop entry, the MIME package and the
// file-manager actions for the programs in PROGRAMS below the data folder DATA. The install rule
// runs it with the installed program folder and <prefix>/share; nothing in a user's folders changes.
// Prints each file written, one a line, for the install to record.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/setup/desktop_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrel-share-files PROGRAMS DATA\n");
    return 2;
  }
  std::string programs = argv[1];
  if (programs.empty() || programs.back() != '/') programs += '/';
  using namespace kestrel::shell;
  std::vector<std::string> written;
  bool ok = WriteDesktopFiles(programs, DesktopFilePathsIn(argv[2]), &written);
  for (const std::string& path : written) std::printf("%s\n", path.c_str());
  return ok ? 0 : 1;
}
