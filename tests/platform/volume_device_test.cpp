// The volume device over a regular file standing for a disc: size, reads, presence, the lock,
// and the injected read fault.
#include <gtest/gtest.h>

#include "platform/volume_device.h"
#include "tests/support/test_support.h"

namespace kestrel::drives {
namespace {

TEST(VolumeDevice, RegularFileStandsForADisc) {
  test::TempDir dir;
  std::string bytes = test::RandomBytes(50000, 1);
  test::WriteFile(dir / "disc", bytes);
  VolumeDevice v;
  ASSERT_TRUE(v.Open(dir / "disc"));
  EXPECT_FALSE(v.IsBlockDevice());
  EXPECT_EQ(v.Size(), 50000u);
  EXPECT_TRUE(v.IsMediaPresent());
  EXPECT_TRUE(v.Lock(true));
  EXPECT_TRUE(v.Lock(false));
  std::string got(100, '\0');
  EXPECT_EQ(v.ReadAt(49950, got.data(), 100), 50);
  EXPECT_EQ(got.substr(0, 50), bytes.substr(49950));
  v.InjectReadFault(20000);
  EXPECT_EQ(v.ReadAt(0, got.data(), 100), 100);
  EXPECT_EQ(v.ReadAt(19950, got.data(), 100), -1);
  EXPECT_TRUE(VolumeDevice::MediaPresentAt(dir / "disc"));
  EXPECT_FALSE(VolumeDevice::MediaPresentAt(dir / "none"));
  EXPECT_FALSE(VolumeDevice::MediaPresentAt(dir.path()));  // a folder is no volume
}

}  // namespace
}  // namespace kestrel::drives
