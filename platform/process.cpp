#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace kestrel::proc {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Double fork through an intermediate child so the program is not our zombie to reap.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  pid_t mid = ::fork();
  if (mid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return false;
  }
  if (mid == 0) {
    ::setsid();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    pid_t child;
    int rc = posix_spawn(&child, args[0], nullptr, &attr, args.data(), environ);
    int code = rc;
    (void)!::write(pipefd[1], &code, sizeof code);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  int code = -1;
  ssize_t n = ::read(pipefd[0], &code, sizeof code);
  ::close(pipefd[0]);
  int status;
  ::waitpid(mid, &status, 0);
  if (n != sizeof code || code != 0) {
    if (error) *error = std::strerror(n == sizeof code ? code : ECHILD);
    return false;
  }
  return true;
}

std::vector<int> FindByName(std::string_view name) {
  std::vector<int> pids;
  std::string want = Lower(name);
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    // The executable's name, and the process's own name (a script shows its interpreter as its executable).
    std::string base, comm;
    char buf[4096];
    ssize_t len = ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
    if (len > 0) {
      std::string exe(buf, size_t(len));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      base = exe.substr(exe.find_last_of('/') + 1);
    }
    std::ifstream commFile("/proc/" + std::string(e->d_name) + "/comm");
    std::getline(commFile, comm);
    if (Lower(comm) == want.substr(0, 15)) {
      pids.push_back(int(pid));
      continue;
    }
    if (Lower(base) == want) pids.push_back(int(pid));
  }
  ::closedir(d);
  return pids;
}

std::string SelfPath() {
  char buf[4096];
  ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (len <= 0) return "";
  return std::string(buf, size_t(len));
}

std::string SelfFolder() {
  std::string p = SelfPath();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

}  // namespace kestrel::proc
