#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

bool StartDetached(const std::vector<std::string>& argv, std::string* error, int* pid) {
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
    int report[2] = {rc, rc == 0 ? int(child) : 0};
    (void)!::write(pipefd[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  int report[2] = {-1, 0};
  ssize_t n = ::read(pipefd[0], report, sizeof report);
  ::close(pipefd[0]);
  int status;
  ::waitpid(mid, &status, 0);
  if (n != sizeof report || report[0] != 0) {
    if (error) *error = std::strerror(n == sizeof report ? report[0] : ECHILD);
    return false;
  }
  if (pid) *pid = report[1];
  return true;
}

namespace {

// Calls `visit` with every process id in /proc.
template <class Visit>
void ForEachProcess(Visit visit) {
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    visit(int(pid), std::string(e->d_name));
  }
  ::closedir(d);
}

}  // namespace

std::vector<int> FindByName(std::string_view name) {
  std::vector<int> pids;
  std::string want = Lower(name);
  ForEachProcess([&](int pid, const std::string& id) {
    // The executable's name, and the process's own name (a script shows its interpreter as its executable).
    std::string base, comm;
    char buf[4096];
    ssize_t len = ::readlink(("/proc/" + id + "/exe").c_str(), buf, sizeof buf - 1);
    if (len > 0) {
      std::string exe(buf, size_t(len));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      base = exe.substr(exe.find_last_of('/') + 1);
    }
    std::ifstream commFile("/proc/" + id + "/comm");
    std::getline(commFile, comm);
    if (Lower(comm) == want.substr(0, 15) || Lower(base) == want) pids.push_back(pid);
  });
  return pids;
}

int RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Fields of /proc/PID/stat after the program name (which may hold blanks and parentheses).
std::vector<std::string> StatFields(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  std::vector<std::string> fields;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::string rest = line.substr(close + 1);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t j = rest.find(' ', i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j;
  }
  return fields;
}

}  // namespace

std::vector<int> FindByExecutable(const std::string& path, std::vector<unsigned long long>* started) {
  std::vector<int> pids;
  struct stat want;
  if (::stat(path.c_str(), &want) != 0) return pids;
  ForEachProcess([&](int pid, const std::string& id) {
    std::string dir = "/proc/" + id;
    struct stat owner, exe;
    if (::stat(dir.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) return;
    // The same file, not the same name: device and inode of what the process runs.
    unsigned long long before = started ? StartTime(pid) : 0;
    if (::stat((dir + "/exe").c_str(), &exe) != 0) return;
    if (exe.st_dev != want.st_dev || exe.st_ino != want.st_ino) return;
    if (started) {
      if (before == 0 || StartTime(pid) != before) return;  // ended or replaced while looked at
      started->push_back(before);
    }
    pids.push_back(pid);
  });
  return pids;
}

unsigned long long StartTime(int pid) {
  std::vector<std::string> f = StatFields(pid);
  // After the name: state is field 3 of the full line, start time field 22.
  if (f.size() < 20) return 0;
  return std::strtoull(f[19].c_str(), nullptr, 10);
}

bool IsRunning(int pid) {
  if (pid <= 0) return false;
  std::vector<std::string> f = StatFields(pid);
  return !f.empty() && f[0] != "Z" && f[0] != "X";
}

bool EndProcess(int pid, int waitMs, unsigned long long started) {
  if (pid <= 0) return true;
  if (started == 0) started = StartTime(pid);
  // A process id is reused once its process has ended: every test and signal is of the process
  // that started then, never of a later one given the same id.
  auto alive = [&] { return IsRunning(pid) && StartTime(pid) == started; };
  if (started == 0 || !alive()) return true;
  // Signals go through a descriptor of the process itself, opened once it is known to be ours,
  // so no id reused between the test and the signal is hit; kill() where there is none.
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0 && !alive()) {
    ::close(fd);
    return true;
  }
  auto send = [&](int sig) {
    if (fd >= 0) return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
    return alive() && ::kill(pid, sig) == 0;
  };
  bool gone = false;
  if (!send(SIGTERM)) {
    gone = !alive();
  } else {
    for (int waited = 0; waited < waitMs && !gone; waited += 20) {
      gone = !alive();
      if (!gone) ::usleep(20000);
    }
    if (!gone && send(SIGKILL))
      for (int i = 0; i < 100 && alive(); ++i) ::usleep(10000);
    gone = !alive();
  }
  if (fd >= 0) ::close(fd);
  return gone;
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
