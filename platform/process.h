// Starting programs with an argument vector (never through a shell) and finding running ones.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::proc {

// Starts argv[0] with the given arguments, detached from this process; false when it could not start.
bool StartDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Process ids whose program name (the executable's file name) equals `name`, ignoring ASCII case.
std::vector<int> FindByName(std::string_view name);

// Full path of the running program and its folder.
std::string SelfPath();
std::string SelfFolder();

}  // namespace kestrel::proc
