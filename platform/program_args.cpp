#include "platform/program_args.h"

#include <unistd.h>

#include <cstdlib>

namespace kestrel {

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return path;
  std::string folder = cwd;
  std::free(cwd);
  if (folder.empty() || folder.back() != '/') folder += '/';
  // "./name" is the same file as "name"; keep the path tidy for what is shown.
  std::string_view rest = path;
  while (rest.size() > 2 && rest.substr(0, 2) == "./") {
    rest.remove_prefix(2);
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  }
  return folder + std::string(rest);
}

}  // namespace kestrel
