#include "sevenzip/engine/engine_host.h"

#include <chrono>
#include <thread>

namespace kestrel::sz {

bool KeepRunning(IEngineHost* host) {
  if (!host) return true;
  if (!host->IsRunning()) return false;
  if (host->IsPaused()) return host->WaitWhilePaused();
  return true;
}

bool HeadlessHost::WaitWhilePaused() {
  // Short sleeps so a stop ends the wait at once.
  while (paused && running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return running;
}

bool HeadlessHost::AskPassword(std::string& out) {
  ++passwordQuestions;
  if (!hasPassword) return false;
  out = password;
  return true;
}

}  // namespace kestrel::sz
