/*
 * Finds the home folder and the XDG folders under it. An environment variable counts only when it
 * holds an absolute path. Failing that, XdgFolder falls back on HomeFolder, and HomeFolder on the
 * password database.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrel {
namespace {

std::string PasswordHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it names no size. Either way this is a first guess, doubled on ERANGE
  // until it reaches 1 MiB.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  for (;;) {
    struct passwd pw, *found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/') return "";
    return pw.pw_dir;
  }
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::string home = PasswordHome();
  static std::atomic<bool> told{false};
  if (home.empty() && !told.exchange(true))
    std::fprintf(stderr,
                 "kestrel: no home folder (HOME is unset and the password database names none); "
                 "settings and scratch files are not used\n");
  return home;
}

std::string XdgFolder(const char* variable, const char* underHome) {
  // A relative value is not valid there and would be found from the working folder.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  std::string home = HomeFolder();
  // Adding `underHome` to an empty home would give a path at the root, such as "/.config".
  return home.empty() ? std::string() : home + underHome;
}

}  // namespace kestrel
