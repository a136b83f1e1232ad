// kestrel-share-files PROGRAMS DATA: writes the desktop entry, the MIME package and the
// file-manager actions for the programs in PROGRAMS below the data folder DATA. The install rule
// runs it with the installed program folder and <prefix>/share; nothing in a user's folders changes.
#include <cstdio>
#include <string>

#include "shell/setup/desktop_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kestrel-share-files PROGRAMS DATA\n");
    return 2;
  }
  std::string programs = argv[1];
  if (programs.empty() || programs.back() != '/') programs += '/';
  using namespace kestrel::shell;
  return WriteDesktopFiles(programs, DesktopFilePathsIn(argv[2])) ? 0 : 1;
}
