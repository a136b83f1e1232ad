/*
 * Keeps each background service as a registry key and runs it as a detached process. The "Program"
 * value is the one that counts: it tells whether a service exists and what a start runs. Starting
 * records the process id and its start time beside it, and the running check, a second start and
 * the stop all go by that pair, so no state is held in memory.
 */
#include "platform/service.h"

#include <cstdlib>

#include "platform/process.h"
#include "platform/registry.h"

namespace kestrel::svc {
namespace {

using reg::Root;

// Ends every argument with a zero byte, so {"a", "", "b"} becomes 61 00 00 62 00 and the empty
// argument in the middle survives.
std::vector<uint8_t> Join(const std::vector<std::string>& argv) {
  std::vector<uint8_t> out;
  for (const std::string& a : argv) {
    out.insert(out.end(), a.begin(), a.end());
    out.push_back(0);
  }
  return out;
}

// Undoes Join: each zero byte closes one argument. Bytes after the last zero are dropped, and
// empty input gives no arguments.
std::vector<std::string> Split(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (uint8_t b : bytes) {
    if (b == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += char(b);
    }
  }
  return out;
}

// The recorded process, when it is still the one we started (a process id can be reused).
int LivePid(const std::string& key) {
  auto pid = reg::GetDword(Root::LocalMachine, key, "ProcessId");
  auto started = reg::GetString(Root::LocalMachine, key, "ProcessStart");
  // 0 stands for "no live process" in the result, so a recorded id of 0 counts as none.
  if (!pid || !started || *pid == 0) return 0;
  if (!proc::IsRunning(int(*pid)) || std::to_string(proc::StartTime(int(*pid))) != *started) return 0;
  return int(*pid);
}

}  // namespace

std::string ServiceKey(const std::string& name) { return "SYSTEM\\CurrentControlSet\\Services\\" + name; }

bool CreateService(const ServiceConfig& c) {
  std::string key = ServiceKey(c.name);
  if (c.name.empty() || c.argv.empty() || ServiceExists(c.name)) return false;
  bool ok = reg::SetString(Root::LocalMachine, key, "DisplayName", c.displayName);
  // From here on each write comes before `&& ok`, so one failure does not skip the writes after
  // it.
  ok = reg::SetDword(Root::LocalMachine, key, "Type", c.type) && ok;
  ok = reg::SetDword(Root::LocalMachine, key, "Start", c.startType) && ok;
  ok = reg::SetDword(Root::LocalMachine, key, "ErrorControl", c.errorControl) && ok;
  ok = reg::SetString(Root::LocalMachine, key, "ImagePath", c.imagePath) && ok;
  ok = reg::SetString(Root::LocalMachine, key, "ObjectName", c.account) && ok;
  // Written last because ServiceExists looks for this value alone.
  ok = reg::SetBinary(Root::LocalMachine, key, "Program", Join(c.argv)) && ok;
  return ok;
}

bool ServiceExists(const std::string& name) {
  return reg::GetBinary(Root::LocalMachine, ServiceKey(name), "Program").has_value();
}

std::vector<std::string> ServiceCommand(const std::string& name) {
  auto program = reg::GetBinary(Root::LocalMachine, ServiceKey(name), "Program");
  return program ? Split(*program) : std::vector<std::string>();
}

bool StartService(const std::string& name) {
  std::string key = ServiceKey(name);
  auto program = reg::GetBinary(Root::LocalMachine, key, "Program");
  if (!program || LivePid(key)) return false;
  std::vector<std::string> argv = Split(*program);
  int pid = 0;
  if (argv.empty() || !proc::StartDetached(argv, nullptr, &pid) || pid <= 0) return false;
  reg::SetDword(Root::LocalMachine, key, "ProcessId", uint32_t(pid));
  // Stored as decimal text, which LivePid compares and StopService parses back.
  reg::SetString(Root::LocalMachine, key, "ProcessStart", std::to_string(proc::StartTime(pid)));
  return true;
}

bool IsServiceRunning(const std::string& name) { return LivePid(ServiceKey(name)) != 0; }

bool StopService(const std::string& name, int waitMs) {
  std::string key = ServiceKey(name);
  int pid = LivePid(key);
  if (!pid) return false;
  auto started = reg::GetString(Root::LocalMachine, key, "ProcessStart");
  bool ended = proc::EndProcess(pid, waitMs, started ? std::strtoull(started->c_str(), nullptr, 10) : 0);
  reg::DeleteValue(Root::LocalMachine, key, "ProcessId");
  reg::DeleteValue(Root::LocalMachine, key, "ProcessStart");
  return ended;
}

bool DeleteService(const std::string& name) {
  if (!ServiceExists(name)) return false;
  return reg::DeleteKey(Root::LocalMachine, ServiceKey(name));
}

}  // namespace kestrel::svc
