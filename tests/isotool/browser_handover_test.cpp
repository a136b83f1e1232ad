// The browser's real hand-over of an open image: vcd.lst written by the browser, the real
// platter program started by it, the image taken into the library.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "browser/handoffs.h"
#include "common/archive_type.h"
#include "common/folders.h"
#include "isotool/core/image_library.h"
#include "isotool/core/platter_files.h"
#include "platform/process.h"
#include "tests/isotool/platter_fixture.h"

using namespace kestrel;

namespace {

// Platter processes started from this test's environment (others on the machine are left alone).
std::vector<int> OurPlatters() {
  std::string mine = std::string("XDG_STATE_HOME=") + std::getenv("XDG_STATE_HOME");
  std::vector<int> out;
  for (int pid : proc::FindByName("platter")) {
    std::ifstream env("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string var;
    while (std::getline(env, var, '\0'))
      if (var == mine) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

template <class F>
bool WaitFor(F done, int ms) {
  for (int t = 0; t < ms; t += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace

TEST(BrowserToPlatter, OpenImageEndsUpInTheLibrary) {
  test::MachineLock lock("platter");
  test::TempDir dir;
  std::string image = test::MakeImage(dir, "Handed Disc.ISO", "FROMBROWSER");
  std::string library = platter::StateFile("pltcd.lst");
  std::remove(library.c_str());
  ASSERT_TRUE(fs::Exists(ProgramPath("platter")));
  ASSERT_TRUE(handoff::StartPlatter(image, kTypeIso));
  bool taken = WaitFor([&] { return !fs::Exists(VcdListPath()) && fs::Exists(library); }, 30000);
  std::vector<int> pids;
  WaitFor([&] { return !(pids = OurPlatters()).empty(); }, 5000);
  for (int pid : pids) ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return OurPlatters().empty(); }, 10000));
  ASSERT_TRUE(taken);
  auto records = platter::DecodeLibrary(*fs::ReadFile(library));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, image);
  EXPECT_EQ(records[0].label, "FROMBROWSER");
}
