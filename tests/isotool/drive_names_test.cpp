/*
 * Checks the display name that is built for a drive root out of a parsed drive table and the label
 * read from the disc image behind the drive.
 */
#include <gtest/gtest.h>

#include "isotool/core/drive_names.h"
#include "tests/support/test_support.h"

using namespace kestrel;

TEST(DriveNames, OpticalDriveShowsModelLetterAndDiscLabel) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", "hello");
  ASSERT_EQ(test::Run("genisoimage -quiet -V DISC1 -o " + test::Quote(dir / "disc.iso") + " " + test::Quote(dir / "src")).exitCode, 0);
  test::WriteFile(dir / "empty", "");
  // Tabs split a line into drive, kind, path and an optional model; E: gives no model, so its name
  // falls back to "CD/DVD".
  auto table = drives::DriveTable::Parse("C:\tfixed\t/\nD:\tcdrom\t" + (dir / "disc.iso") + "\tVirtual DVD\nE:\tcdrom\t" +
                                         (dir / "empty") + "\n");
  EXPECT_EQ(platter::GetDriveDisplayName(table, "D:\\"), "Virtual DVD (D:) DISC1");
  EXPECT_EQ(platter::GetDriveDisplayName(table, "E:\\"), "CD/DVD (E:)");  // no disc: no label
  EXPECT_EQ(platter::GetDriveDisplayName(table, "K:\\"), "K:\\");       // unknown: the root itself
}
