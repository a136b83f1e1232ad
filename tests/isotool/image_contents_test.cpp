/*
 * Checks reading an image's folder tree into a flat list, in which an item finds its parent by
 * index. One ImageContents object is read into repeatedly, so a failed read must also clear the
 * items of the image before it. Damaged copies may read or fail, but the result must stay
 * consistent either way.
 */
#include <gtest/gtest.h>

#include "isotool/core/image_contents.h"
#include "tests/isotool/platter_fixture.h"
#include "tests/support/damage.h"

using namespace kestrel;
using namespace kestrel::platter;

TEST(ImageContents, ItemsByDepthWithTheirParents) {
  test::TempDir dir;
  ImageContents contents;
  ASSERT_EQ(contents.Read(test::MakeImage(dir, "a.iso", "A")), ImageContents::ReadResult::Ok);
  // Depth counts from 0: docs is 0, docs/deep is 1 and docs/deep/data.bin is 2.
  EXPECT_EQ(contents.MaxDepth(), 2);
  const auto& items = contents.Items();
  for (const ContentItem& item : items) {
    int parent = contents.ParentOf(item);
    if (item.depth == 0) {
      EXPECT_EQ(parent, -1);
    } else {
      ASSERT_GE(parent, 0) << item.path;
      EXPECT_EQ(items[size_t(parent)].path + "/" + item.name, item.path);
    }
  }
  int data = contents.FindEntryIndex("docs/deep/data.bin");
  ASSERT_GE(data, 0);
  EXPECT_EQ(items[size_t(data)].size, 5000u);
  EXPECT_EQ(items[size_t(data)].depth, 2);
  // The lookup finds files only, by their exact path and case; everything else gives -1.
  EXPECT_EQ(contents.FindEntryIndex("docs"), -1);  // a folder
  EXPECT_EQ(contents.FindEntryIndex(""), -1);
  EXPECT_EQ(contents.FindEntryIndex("DOCS/DEEP/DATA.BIN"), -1);
  EXPECT_EQ(contents.Read(dir / "missing.iso"), ImageContents::ReadResult::CannotOpen);
  test::WriteFile(dir / "text.iso", "not an image");
  EXPECT_EQ(contents.Read(dir / "text.iso"), ImageContents::ReadResult::NotAnImage);
  EXPECT_TRUE(contents.Items().empty());
}

TEST(ImageContents, DamagedImagesReadOrFailCleanly) {
  test::TempDir dir;
  std::string image = test::ReadFile(test::MakeImage(dir, "a.iso", "A", "-J -R"));
  ImageContents contents;
  for (const auto& copy : test::DamagedCopies(image)) {
    SCOPED_TRACE(copy.label);
    test::WriteFile(dir / "d.iso", copy.bytes);
    ImageContents::ReadResult r = contents.Read(dir / "d.iso");
    if (r != ImageContents::ReadResult::Ok) {
      EXPECT_TRUE(contents.Items().empty());
      continue;
    }
    // Damage need not stop the read, so Ok is allowed here. Parent indexes must then still lie
    // below the item count, and lookups must return.
    for (const ContentItem& item : contents.Items()) {
      int parent = contents.ParentOf(item);
      EXPECT_LT(parent, int(contents.Items().size()));
      contents.FindEntryIndex(item.path);
    }
  }
}
