/*
 * Hands a file or URL to one replaceable opener function and turns a failure into a message. Open
 * and SetOpener share that function behind a mutex; the default one checks the target, looks for
 * xdg-open on PATH and starts it detached. OpenOrTell builds on Open and decides whether a failure
 * is shown.
 */
#include "platform/opener.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/fs.h"
#include "platform/message.h"
#include "platform/process.h"
#include "platform/program_args.h"

namespace kestrel::desktop {
namespace {

std::mutex g_mutex;

bool IsUrl(const std::string& target) { return target.find("://") != std::string::npos; }

// Only paths are tested for existence. Started means that the program was launched, not that it
// managed to show the target.
OpenResult DesktopOpen(const std::string& target) {
  if (!IsUrl(target) && !fs::Exists(target)) return OpenResult::NotFound;
  std::string program = OpenerProgram();
  if (program.empty()) return OpenResult::NoOpener;
  // The target is one argument of a program started without a shell; xdg-open takes a word
  // starting with '-' for an option and knows no "--", so a path goes absolute.
  return proc::StartDetached({program, IsUrl(target) ? target : AbsolutePath(target)}) ? OpenResult::Started
                                                                                        : OpenResult::Failed;
}

// Returns a reference to the shared opener, so callers hold g_mutex while they use it.
Opener& Current() {
  static Opener opener = DesktopOpen;
  return opener;
}

}  // namespace

std::string OpenerProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Empty PATH entries are skipped: "/a::/b" searches only /a and /b, not the current folder.
    if (end > start) {
      std::string candidate = dirs.substr(start, end - start) + "/xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

OpenResult Open(const std::string& target) {
  Opener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy lets the opener run without the lock, so it may be slow or call SetOpener itself
    // without a deadlock.
    opener = Current();
  }
  return opener(target);
}

Opener SetOpener(Opener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Opener old = Current();
  Current() = opener ? std::move(opener) : Opener(DesktopOpen);
  return old;
}

std::string FailureText(OpenResult result, const std::string& target) {
  switch (result) {
    case OpenResult::Started: return {};
    case OpenResult::NoOpener: return "파일을 열어 줄 프로그램(xdg-open)이 설치되어 있지 않아 열 수 없습니다.\n" + target;
    case OpenResult::NotFound: return "파일을 찾을 수 없습니다.\n" + target;
    case OpenResult::Failed: break;
  }
  return "파일을 열 수 없습니다.\n" + target;
}

bool OpenOrTell(const std::string& target, bool* toldAlready) {
  OpenResult result = Open(target);
  if (result == OpenResult::Started) return true;
  // The flag silences only a missing opener; a missing file is reported every time.
  if (result == OpenResult::NoOpener && toldAlready) {
    if (*toldAlready) return false;
    *toldAlready = true;
  }
  ShowMessage(FailureText(result, target), kErrorCaption, MB_ICONWARNING);
  return false;
}

}  // namespace kestrel::desktop
