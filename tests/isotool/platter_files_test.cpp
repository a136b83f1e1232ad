/*
 * Checks that the library list is kept under XDG_STATE_HOME and vcd.lst under XDG_RUNTIME_DIR;
 * both variables must be set, as getenv() returns null otherwise.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/folders.h"
#include "isotool/core/platter_files.h"

using namespace kestrel;

TEST(PlatterFiles, LibraryInStateFolderAndHandoffApart) {
  std::string lst = platter::StateFile("pltcd.lst");
  EXPECT_EQ(lst, std::string(std::getenv("XDG_STATE_HOME")) + "/kestrel/Platter/pltcd.lst");
  std::string vcd = kestrel::VcdListPath();
  EXPECT_EQ(vcd, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/kestrel/Platter/vcd.lst");
}
