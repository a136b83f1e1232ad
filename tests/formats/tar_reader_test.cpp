#include "formats/tar_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

using namespace kestrel;

namespace {

// One header block, as a tar writer lays it out; `signedSum` stores the checksum a writer that
// sums signed bytes would store.
struct Header {
  explicit Header(std::string n) : name(std::move(n)) {}
  std::string name, prefix, size = "0", mtime = "14000000000", magic = "ustar";
  char type = '0';
  bool signedSum = false;
  std::string Block() const {
    std::string b(512, '\0');
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(b.data() + 124, size.data(), std::min<size_t>(size.size(), 12));
    std::memcpy(b.data() + 136, mtime.data(), std::min<size_t>(mtime.size(), 12));
    b[156] = type;
    std::memcpy(b.data() + 257, magic.data(), magic.size());
    std::memcpy(b.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
    uint32_t sum = CTarReader::HeaderChecksum(reinterpret_cast<const uint8_t*>(b.data()), signedSum);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    std::memcpy(b.data() + 148, digits, 7);
    return b;
  }
};

std::string Data(size_t n, char c) {
  std::string d(n, c);
  d.resize((n + 511) / 512 * 512, '\0');
  return d;
}

}  // namespace

TEST(TarReader, HeadersAsWritersLeaveThem) {
  test::TempDir dir;
  Header folder("dir/");
  folder.type = '5';
  Header file("dir/a.txt");
  file.size = "1750";  // octal: 1000 bytes
  Header link("dir/b");
  link.type = '2';
  Header device("dev");
  device.type = '3';
  device.size = "1000";  // devices carry no data: the next block is a header
  Header spaced("/abs//x\\y");
  spaced.size = std::string("1 2\0 3", 6);  // digits joined across blanks and NULs: octal 123 = 83
  spaced.signedSum = true;
  spaced.name += "\xc7\xd1";  // high bytes (code page 949) make the signed and unsigned sums differ
  Header prefixed("doc/readme");
  prefixed.prefix = "usr/share";
  Header dotted("./x");
  dotted.mtime = "77777777777 junk";  // the field is read within its 12 bytes
  std::string tar = folder.Block() + file.Block() + Data(1000, 'a') + link.Block() + device.Block() +
                    spaced.Block() + Data(83, 's') + prefixed.Block() + dotted.Block() + std::string(1024, '\0') +
                    Header("junk after the end").Block() + std::string(300, 'x');
  test::WriteFile(dir / "t.tar", tar);

  CTarReader reader;
  int64_t count = reader.CountEntries(dir / "t.tar");
  EXPECT_EQ(count, 8);
  reader.ReadEntries(count, dir / "t.tar");
  EXPECT_FALSE(reader.Damaged());
  const auto& e = reader.Entries();
  struct Want {
    const char* name;
    uint64_t size, offset;
    bool folder;
  } want[] = {{"dir", 0, 0, true},          {"dir/a.txt", 1000, 512, false}, {"abs/x/y\xed\x95\x9c", 83, 3072, false},
              {"usr/share/doc/readme", 0, 4096, false}, {"./x", 0, 4608, false}, {"junk after the end", 0, 6144, false}};
  ASSERT_EQ(e.size(), std::size(want));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].name, want[i].name) << i;
    EXPECT_EQ(e[i].size, want[i].size) << i;
    EXPECT_EQ(e[i].headerOffset, want[i].offset) << i;
    EXPECT_EQ(e[i].isFolder, want[i].folder) << i;
  }
  EXPECT_EQ(e[1].mtime, 014000000000);
  EXPECT_EQ(e[4].mtime, 077777777777);
}

TEST(TarReader, DamageIsNoticed) {
  test::TempDir dir;
  Header a("a");
  a.size = "1000";
  std::string good = a.Block() + Data(512, 'a') + std::string(1024, '\0');
  std::string badSum = good;
  badSum[0] = 'b';  // the checksum no longer matches
  struct Case {
    const char* name;
    std::string tar;
    bool damaged;
  } cases[] = {{"whole", good, false},
               {"cut inside the data", good.substr(0, 700), true},
               {"cut after a header", good.substr(0, 512), true},
               {"header checksum wrong", badSum, true},
               {"not a tar", test::RandomBytes(4096, 5), true}};
  for (const auto& c : cases) {
    test::WriteFile(dir / "t.tar", c.tar);
    CTarReader reader;
    int64_t count = reader.CountEntries(dir / "t.tar");
    reader.ReadEntries(count, dir / "t.tar");
    EXPECT_EQ(reader.Damaged() || count == 0, c.damaged) << c.name;
  }
  CTarReader reader;
  EXPECT_EQ(reader.CountEntries(dir / "missing.tar"), 0);
  EXPECT_EQ(reader.ReadEntries(1, dir / "missing.tar"), 0);
}

TEST(TarReader, SizesPastFourGibibytes) {
  struct Case {
    std::string field;
    uint64_t value;
  } cases[] = {
      {std::string("00000001750\0", 12), 1000},
      {std::string("77777777777\0", 12), 077777777777},  // 8 GiB - 1, the octal limit
      {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), uint64_t(2) << 32},  // base-256 form
  };
  for (const auto& c : cases)
    EXPECT_EQ(CTarReader::ParseNumber(reinterpret_cast<const uint8_t*>(c.field.data()), 12), c.value);

  // A pax size record names a member larger than the header's field can hold; its data is
  // missing here, so the reader also reports the archive as cut.
  test::TempDir dir;
  std::string record = "20 size=10737418240\n";
  Header pax("PaxHeader/big");
  pax.type = 'x';
  char size[12];
  std::snprintf(size, sizeof size, "%011o", unsigned(record.size()));
  pax.size = size;
  test::WriteFile(dir / "big.tar", pax.Block() + Data(record.size(), '\0').replace(0, record.size(), record) +
                                       Header("big.bin").Block() + std::string(1024, '\0'));
  CTarReader reader;
  reader.ReadEntries(reader.CountEntries(dir / "big.tar"), dir / "big.tar");
  ASSERT_EQ(reader.Entries().size(), 1u);
  EXPECT_EQ(reader.Entries()[0].name, "big.bin");
  EXPECT_EQ(reader.Entries()[0].size, uint64_t(10) << 30);
  EXPECT_TRUE(reader.Damaged());
}
