// Helpers shared by every test binary: scratch folders, running oracle tools, fixtures.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::test {

// A fresh folder under the test's private area, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Holds a lock shared by every test process on this machine while it lives: for tests that watch
// something machine-wide (a process name) and would see each other's.
class MachineLock {
 public:
  explicit MachineLock(const std::string& name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output and standard error together
};
// Runs a shell command line (tests only: oracle tools and fixture generators), in `cwd` when given.
CommandResult Run(const std::string& commandLine, const std::string& cwd = "");
// A file a fixture command leaves, and the string it is read into.
struct MadeFile {
  std::string* into;
  const char* name;
};
// Runs a command line that makes fixtures in `dir`, then reads the named files it made there.
CommandResult MakeFixtures(const std::string& dir, const std::string& commandLine,
                           std::initializer_list<MadeFile> made);
// Quotes a word for a shell command line.
std::string Quote(std::string_view word);
// True when the program is on PATH (oracle tools are installed by scripts/deps.sh).
bool HaveTool(const std::string& program);

void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t size, uint32_t seed);
// How often `what` stands in `text` (a message in a run's output, say).
size_t Occurrences(std::string_view text, std::string_view what);
// A path's permission bits (without following a link), or -1 when it is not there.
int ModeOf(const std::string& path);
// `mode` as the process's umask leaves it.
int MaskedByUmask(int mode);

// ../shared/fixtures/<relative>, and the project's source and build folders.
std::string SharedFixture(const std::string& relative);
std::string SourceDir();
std::string BuildDir();
// The Debian python, which has the oracle modules (py7zr, rarfile, pycryptodome).
std::string SystemPython();

}  // namespace kestrel::test
