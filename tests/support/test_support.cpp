/*
 * Moves the test process into a folder tree of its own before main by pointing the environment at
 * it, and removes that tree at normal exit. Scratch folders are made inside it. Tool checks and
 * fixture commands all go through one shell runner, which returns the output and the exit code
 * together, and made fixtures are then read back as strings. Environment changes and machine-wide
 * locks last as long as the object that made them.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kestrel::test {
namespace {

// Every test process gets a private registry, scratch, cache and runtime area before main runs,
// so nothing a test does touches the user's own settings.
struct PrivateArea {
  std::string root;
  PrivateArea() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // root can be taken only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    for (const char* sub : {"/registry", "/cache", "/config", "/runtime", "/state", "/work"})
      std::filesystem::create_directories(root + sub);
    ::chmod((root + "/runtime").c_str(), 0700);
    ::setenv("KESTREL_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    // A platform chosen by the caller is kept; otherwise Qt runs without a display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ~PrivateArea() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Built on the first call, so a TempDir made by another file's static initializer also finds the
// area ready.
PrivateArea& Area() {
  static PrivateArea area;
  return area;
}

// Forces the private area into being before any test runs.
const bool kAreaReady = (Area(), true);

}  // namespace

TempDir::TempDir() {
  std::string tmpl = Area().root + "/work/t-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and folders made by tests must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink(ec))  // chmod would change the link's target, perhaps a build deliverable
      ::chmod(it->path().c_str(), it->is_directory(ec) ? 0700 : 0600);
  std::filesystem::remove_all(path_, ec);
}

MachineLock::MachineLock(const std::string& name) {
  // Lies outside the private area, since processes can only exclude each other through the same
  // file.
  std::string path = std::filesystem::temp_directory_path().string() + "/kestrel-test-" + name + ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Waits until the current holder lets go.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // had_ tells a variable that was set but empty from one that was unset, so the destructor
  // restores exactly that state.
  if (const char* v = std::getenv(name)) {
    had_ = true;
    old_ = v;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

CommandResult Run(const std::string& commandLine, const std::string& cwd) {
  std::string cmd = commandLine + " 2>&1";
  // The folder changes in the child shell only; the test process keeps its own.
  if (!cwd.empty()) cmd = "cd " + Quote(cwd) + " && " + cmd;
  CommandResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  // A shell ended by a signal gives -1, the same as a popen that failed.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    // A quote cannot stand inside single quotes, so the word is closed, an escaped quote added and
    // the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool HaveTool(const std::string& program) { return Run("command -v " + Quote(program)).exitCode == 0; }

void WriteFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), std::streamsize(content.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

CommandResult MakeFixtures(const std::string& dir, const std::string& commandLine,
                           std::initializer_list<MadeFile> made) {
  CommandResult r = Run(commandLine, dir);
  // Read whatever the exit code; a file that is not there leaves an empty string.
  for (const MadeFile& f : made) *f.into = ReadFile(dir + "/" + f.name);
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t Occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  // Steps by one character, so overlapping matches count: "aa" stands twice in "aaa".
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

int ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

int MaskedByUmask(int mode) {
  // The mask can only be read by setting it, so it is put back at once. With mask 022, mode 0666
  // gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~int(mask);
}

std::string RandomBytes(size_t size, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes with every
  // library.
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = char(rng() & 0xFF);
  return out;
}

// ctest's ENVIRONMENT keeps only the first of several settings through test discovery, so the
// folders known when the tests were built stand in for unset variables.
std::string SourceDir() {
  const char* v = std::getenv("KESTREL_SOURCE_DIR");
  return v ? v : KESTREL_DEFAULT_SOURCE_DIR;
}
std::string BuildDir() {
  const char* v = std::getenv("KESTREL_BUILD_DIR");
  return v ? v : KESTREL_DEFAULT_BUILD_DIR;
}
std::string SharedFixture(const std::string& relative) {
  const char* v = std::getenv("KESTREL_SHARED_DIR");
  // The variable names the shared folder itself; "/fixtures/" is added either way.
  return std::string(v ? v : SourceDir() + "/../shared") + "/fixtures/" + relative;
}
std::string SystemPython() { return "/usr/bin/python3"; }

}  // namespace kestrel::test
