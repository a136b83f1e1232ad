// A private desktop for the shell tests: HOME, the XDG folders and the store inside one test
// folder, and an install folder whose InstallLocation the store names.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "shell/setup/setup_steps.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

class ShellEnv {
 public:
  ShellEnv()
      : home_("HOME", dir / "home"),
        data_("XDG_DATA_HOME", dir / "home/.local/share"),
        config_("XDG_CONFIG_HOME", dir / "home/.config"),
        state_("XDG_STATE_HOME", dir / "home/.local/state"),
        store_("KESTREL_REGISTRY_DIR", dir / "registry") {
    // The desktop tools pick their generic way only when no desktop session is named.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      ::unsetenv(v);
    install = dir / "in stall 'x'/";
    programs = install + "Kestrel/";
    WriteFile(programs + ".keep", "");
    reg::SetString(reg::Root::LocalMachine, shell::kUninstallKey, "InstallLocation", install);
    reg::SetString(reg::Root::LocalMachine, shell::kUninstallKey, "DisplayName", "케스트렐");
  }

  std::string Deliverable(const std::string& name) const { return BuildDir() + "/Kestrel/" + name; }

  // A stand-in main program that records its arguments (NUL-separated) in `record`.
  void WriteRecordingProgram(const std::string& path, const std::string& record) const {
    WriteFile(path, "#!/bin/sh\n: > " + Quote(record + ".part") + "\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> " +
                        Quote(record + ".part") + "; done\nmv " + Quote(record + ".part") + " " + Quote(record) + "\n");
    Run("chmod 755 " + Quote(path));
  }

  TempDir dir;
  std::string install, programs;

 private:
  ScopedEnv home_, data_, config_, state_, store_;
};

// Calls an export of one of the setup libraries as an installer does.
inline int CallExport(const std::string& library, const char* name) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_TRUE(handle) << ::dlerror();
  if (!handle) return -1;
  auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, name));
  EXPECT_TRUE(fn) << name;
  int result = fn ? fn() : -1;
  ::dlclose(handle);
  return result;
}

// Waits up to `ms` for a file to appear and returns its content split at NULs.
inline std::vector<std::string> WaitForRecord(const std::string& path, int ms = 10000) {
  for (int waited = 0; waited < ms && !std::ifstream(path).good(); waited += 20) ::usleep(20000);
  std::string content = ReadFile(path);
  std::vector<std::string> out;
  std::string cur;
  for (char c : content) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace kestrel::test
