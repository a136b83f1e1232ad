// Starting programs with an argument vector (never through a shell) and finding running ones.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::proc {

// Starts argv[0] with the given arguments, detached from this process; false when it could not start.
// `pid`, when given, gets the started program's process id.
bool StartDetached(const std::vector<std::string>& argv, std::string* error = nullptr, int* pid = nullptr);

// Runs argv[0] with the given arguments and waits for it: its exit code, or -1 when it could not
// start or did not end normally. Its output goes where ours goes.
int RunAndWait(const std::vector<std::string>& argv);

// Processes of this user whose executable (/proc/PID/exe) is exactly the file at `path`.
// `started`, when given, gets each one's StartTime, read around the test so it is of the process tested.
std::vector<int> FindByExecutable(const std::string& path, std::vector<unsigned long long>* started = nullptr);
// When the process started (clock ticks after boot), to tell it from a later one with the same id; 0 when gone.
unsigned long long StartTime(int pid);
// True while the process exists and has not ended (a zombie counts as ended).
bool IsRunning(int pid);
// Asks the process to end (SIGTERM), waits up to `waitMs`, then kills it; true when it is gone.
// Only the process that started at `started` (its StartTime when it was found; 0: when this is
// called) is signalled: once the id names a process that started at another time, ours is gone.
bool EndProcess(int pid, int waitMs, unsigned long long started = 0);

// Process ids whose program name (the executable's file name) equals `name`, ignoring ASCII case.
std::vector<int> FindByName(std::string_view name);

// Full path of the running program and its folder.
std::string SelfPath();
std::string SelfFolder();

}  // namespace kestrel::proc
