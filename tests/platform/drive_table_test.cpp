/*
 * Checks the table that maps drive letters to Linux paths, from its two sources: a tab-separated
 * setting and the device nodes with their sysfs entries. The same table then answers Windows-style
 * questions about letters, types and the drive mask, and its entries give the display names and
 * burn addresses.
 */
#include <gtest/gtest.h>

#include "platform/drive_table.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using namespace kestrel::drives;

TEST(DriveTable, ParsesTheSettingAndAnswersTheWindowsQuestions) {
  // The fields are letter, type, backing path and an optional model. The letter may lack its colon
  // or be lower case, and the type may be a word or a number. Of the seven lines four survive: A,
  // C, D and E.
  DriveTable t = DriveTable::Parse(
      "D:\tcdrom\t/tmp/disc.iso\tDVD-RW X1\n"
      "A\tremovable\t/media/floppy\r\n"
      "C:\tfixed\t/\n"
      "bad line without tabs\n"
      "Q:\tnosuchtype\t/x\n"
      "D:\tfixed\t/again\n"   // a letter given twice keeps its first line
      "e:\t5\t/dev/sr1\n");
  ASSERT_EQ(t.Drives().size(), 4u);
  // Bit 0 stands for A, so A, C, D and E give 1 + 4 + 8 + 16 = 29.
  EXPECT_EQ(t.LogicalDrives(), (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4));
  for (const char* root : {"D:\\", "d:", "D", "D:/"}) EXPECT_EQ(t.TypeOf(root), kDriveCdRom) << root;
  EXPECT_EQ(t.TypeOf("C:\\"), kDriveFixed);
  EXPECT_EQ(t.TypeOf("A:\\"), kDriveRemovable);
  EXPECT_EQ(t.TypeOf("Q:\\"), kDriveNoRootDir);
  // A path below the root is not a drive root, even though D exists.
  EXPECT_EQ(t.TypeOf("D:\\sub"), kDriveNoRootDir);
  EXPECT_EQ(t.Find('D')->backing, "/tmp/disc.iso");
  EXPECT_EQ(t.OpticalLetters(), (std::vector<char>{'D', 'E'}));
  // Letter order, whatever the order of the lines.
  EXPECT_EQ(t.Drives().front().letter, 'A');
  EXPECT_EQ(t.Drives().back().letter, 'E');
}

TEST(DriveTable, SystemDrivesFromDevAndSysfs) {
  test::TempDir dir;
  // sda and srx must be passed over, which leaves three optical drives beside C.
  for (const char* n : {"sr10", "sr2", "sr0", "sda", "srx"}) test::WriteFile(dir / ("dev/" + std::string(n)), "");
  test::WriteFile(dir / "sys/sr0/device/model", "DVD+-RW GH24NSD1   \n");
  DriveTable t = DriveTable::FromSystem(dir / "dev", dir / "sys");
  ASSERT_EQ(t.Drives().size(), 4u);
  EXPECT_EQ(t.Find('C')->backing, "/");
  EXPECT_EQ(t.Find('D')->backing, dir / "dev/sr0");
  // The padding and newline that sysfs puts after the model are trimmed.
  EXPECT_EQ(t.Find('D')->model, "DVD+-RW GH24NSD1");
  EXPECT_EQ(t.Find('E')->backing, dir / "dev/sr2");  // numeric order: sr2 before sr10
  EXPECT_EQ(t.Find('F')->backing, dir / "dev/sr10");
}

TEST(DriveTable, CurrentTakesTheSetting) {
  test::ScopedEnv env("KESTREL_DRIVE_TABLE", "C:\tfixed\t/\nD:\tcdrom\t/x.iso\n");
  EXPECT_EQ(DriveTable::Current().OpticalLetters(), std::vector<char>{'D'});
}

TEST(DriveTable, DisplayNamesAndBurnAddresses) {
  Drive d{'D', kDriveCdRom, "/tmp/disc.iso", "DVD-RW X1"};
  EXPECT_EQ(DisplayName(d, "DISC1"), "DVD-RW X1 (D:) DISC1");
  // An empty label must not leave a space at the end.
  EXPECT_EQ(DisplayName(d, ""), "DVD-RW X1 (D:)");
  d.model.clear();
  EXPECT_EQ(DisplayName(d, ""), "CD/DVD (D:)");
  EXPECT_EQ(BurnAddress(d), "stdio:/tmp/disc.iso");
  // A device node is used as it is, while the image file above needs the stdio: prefix.
  EXPECT_EQ(BurnAddress(Drive{'E', kDriveCdRom, "/dev/sr0", ""}), "/dev/sr0");
}
