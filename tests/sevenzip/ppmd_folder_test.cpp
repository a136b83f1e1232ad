// PPMd folders through the 7z engine's reader and extractor: the path a user's archive takes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/sevenzip/sevenzip_extract.h"
#include "formats/sevenzip/sevenzip_reader.h"
#include "tests/codecs/ppmd_content.h"
#include "tests/support/test_support.h"

namespace kestrel::sevenzip {
namespace {

using test::Quote;

// The tests read data only after result says ok: ExtractAll leaves it empty for a failed item, so
// partial output can't pass for a file's content.
struct Item {
  io::Status result;
  std::string data;
};

// One extractor serves the whole loop, so the items are asked for in database order and a solid
// folder's later items follow its earlier ones. Failed items stay in the map with their status.
// The checks are EXPECT because an ASSERT can't be used in a function that returns a value.
std::map<std::string, Item> ExtractAll(const std::string& archive) {
  std::map<std::string, Item> items;
  io::InputFile in;
  EXPECT_TRUE(in.Open(archive));
  CSevenZipReader reader(in);
  SevenZipDatabase db;
  EXPECT_TRUE(reader.ReadDatabase(db).ok());
  CSevenZipExtractor extractor(in, db);
  for (uint32_t i = 0; i < db.Files.size(); ++i) {
    io::StringSink sink;
    io::Status r = extractor.ExtractItem(i, sink);
    items[db.Files[i].Name] = {r, r.ok() ? sink.bytes : std::string()};
  }
  return items;
}

// Built once and shared, so the archive's input and the expected bytes are the same strings. The
// map's name order is also the order in which MakeArchive hands the files to bsdtar.
const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files = {
      {"a.txt", test::TextLike(120000, 31)},
      {"b.bin", test::BinaryLike(90000, 32)},
      {"c.rnd", test::RandomBytes(60000, 33)},
      {"d.txt", test::TextLike(50000, 34)},
  };
  return files;
}

// The names are relative, which works because the command runs with the temporary folder as its
// working directory.
std::string MakeArchive(const test::TempDir& dir) {
  std::string names;
  for (const auto& [name, data] : Files()) {
    test::WriteFile(dir / name, data);
    names += " " + name;
  }
  auto r = test::Run("bsdtar --format 7zip --options 7zip:compression=ppmd -cf p.7z" + names, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return dir / "p.7z";
}

TEST(PpmdFolder, ExtractsEveryItemOfASolidFolder) {
  test::TempDir dir;
  auto items = ExtractAll(MakeArchive(dir));
  ASSERT_EQ(items.size(), Files().size());
  for (const auto& [name, data] : Files()) {
    EXPECT_TRUE(items[name].result.ok()) << name;
    EXPECT_TRUE(items[name].data == data) << name;
  }

  auto fixture = ExtractAll(test::SharedFixture("7z/ppmd.7z"));
  auto expected = test::Run("bsdtar -xOf " + Quote(test::SharedFixture("7z/ppmd.7z")));
  EXPECT_TRUE(fixture["ppmd_test.txt"].result.ok());
  EXPECT_TRUE(fixture["ppmd_test.txt"].data == expected.out);
}

// Damaged packed data fails the items it reaches; an item reported whole is whole.
TEST(PpmdFolder, DamagedDataFailsTheItemsItReaches) {
  test::TempDir dir;
  const std::string archive = MakeArchive(dir);
  // Several files get a packed header: where the folder's data lies comes from the database.
  uint64_t offset = 0, size = 0;
  {
    io::InputFile in;
    ASSERT_TRUE(in.Open(archive));
    CSevenZipReader reader(in);
    SevenZipDatabase db;
    ASSERT_TRUE(reader.ReadDatabase(db).ok());
    ASSERT_EQ(db.Folders.size(), 1u);
    // This position counts from the start of the archive file, so the damage loop can add a stream
    // offset to it directly. One folder was asserted above, so folder 0, stream 0 is where the
    // data begins.
    offset = db.GetFolderStreamPos(0, 0);
    size = db.PackSizes.at(0);
  }
  const std::string original = test::ReadFile(archive);

  struct Damage {
    const char* what;
    uint64_t from, to;  // bytes of the packed stream overwritten
    char with;
  };
  // The ranges are half open and relative to the packed stream: with a size of 200000, the zeroed
  // tail runs from 120000 up to 199999, and the middle damage covers 100000 to 100015.
  for (Damage d : {Damage{"tail zeroed", size * 3 / 5, size, 0}, Damage{"tail erased", size - 8, size, '\xFF'},
                   Damage{"middle", size / 2, size / 2 + 16, 'x'}, Damage{"first byte", 0, 1, 1}}) {
    SCOPED_TRACE(d.what);
    // Each round starts from the undamaged bytes, so the damages don't add up.
    std::string damaged = original;
    for (uint64_t i = d.from; i < d.to; ++i) damaged[offset + i] = d.with;
    test::WriteFile(dir / "damaged.7z", damaged);
    auto items = ExtractAll(dir / "damaged.7z");
    int failed = 0;
    for (const auto& [name, data] : Files()) {
      if (items[name].result.ok())
        EXPECT_TRUE(items[name].data == data) << name;
      else
        ++failed;
    }
    // Without this count, damage that went unnoticed because the output still matched would pass
    // the loop above.
    EXPECT_GT(failed, 0);
  }
}

}  // namespace
}  // namespace kestrel::sevenzip
