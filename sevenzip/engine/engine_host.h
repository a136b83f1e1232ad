// What the 7z codecs ask of whoever runs them: run flags, pause, progress, status and password.
// The kest7z dialog, the main program's 7z listing, the self-extractor and test hosts implement it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace kestrel::sz {

class IEngineHost {
 public:
  virtual ~IEngineHost() = default;
  virtual bool IsRunning() const = 0;
  virtual bool IsPaused() const = 0;
  // Blocks while paused; returns false when the run was stopped (before or during the wait).
  virtual bool WaitWhilePaused() = 0;
  virtual void AddProgress(uint64_t bytes) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // Asks for the password of an encrypted archive (UTF-8); false when the user declines.
  virtual bool AskPassword(std::string& password) = 0;
};

// True when work may go on: not stopped, and any pause has been waited out. A null host never stops.
bool KeepRunning(IEngineHost* host);

// A host without a display: atomic flags that another thread or a test may set, a byte counter,
// the last status text and a scripted password answer.
class HeadlessHost : public IEngineHost {
 public:
  std::atomic<bool> running{true};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> progress{0};
  std::string status;
  std::string password;
  bool hasPassword = false;
  int passwordQuestions = 0;

  bool IsRunning() const override { return running; }
  bool IsPaused() const override { return paused; }
  bool WaitWhilePaused() override;
  void AddProgress(uint64_t bytes) override { progress += bytes; }
  void SetStatus(const std::string& text) override { status = text; }
  bool AskPassword(std::string& out) override;
};

}  // namespace kestrel::sz
