// Background services as records in our store (HKLM "SYSTEM\CurrentControlSet\Services\<name>"),
// run as ordinary processes of the current user. The Windows values (type, account, image path)
// are kept as data only; what is started is the program and arguments recorded beside them.
#pragma once
#include <string>
#include <vector>

namespace kestrel::svc {

inline constexpr unsigned kStartAutomatic = 2;
inline constexpr unsigned kStartDemand = 3;

struct ServiceConfig {
  std::string name;
  std::string displayName;
  unsigned type = 0x10;  // own process
  unsigned startType = kStartDemand;
  unsigned errorControl = 1;
  std::string imagePath;  // the Windows command line, data only
  std::string account;    // data only: the service never runs as anyone but the current user
  std::vector<std::string> argv;  // what is started: program and arguments
};

std::string ServiceKey(const std::string& name);

// False when a service of that name exists already.
bool CreateService(const ServiceConfig& config);
bool ServiceExists(const std::string& name);
// The recorded program and arguments; empty when the service is missing.
std::vector<std::string> ServiceCommand(const std::string& name);
// Starts the recorded program; false when the service is missing, already running or cannot start.
bool StartService(const std::string& name);
bool IsServiceRunning(const std::string& name);
// Ends the running program: asked first, killed when it has not ended within `waitMs`.
// False when the service is missing or was not running.
bool StopService(const std::string& name, int waitMs);
bool DeleteService(const std::string& name);

}  // namespace kestrel::svc
