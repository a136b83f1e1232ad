#include "formats/tar_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "formats/tar_family.h"
#include "tests/formats/reader_test_util.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using formats::CTarReader;
using test::Quote;

namespace {

// One header block, as a tar writer lays it out; `signedSum` stores the checksum a writer that
// sums signed bytes would store.
struct Header {
  explicit Header(std::string n) : name(std::move(n)) {}
  std::string name, prefix, size = "0", mtime = "14000000000", magic = "ustar", linkName;
  char type = '0';
  bool signedSum = false;
  std::string Block() const {
    std::string b(512, '\0');
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(b.data() + 124, size.data(), std::min<size_t>(size.size(), 12));
    std::memcpy(b.data() + 136, mtime.data(), std::min<size_t>(mtime.size(), 12));
    b[156] = type;
    std::memcpy(b.data() + 157, linkName.data(), std::min<size_t>(linkName.size(), 100));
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

// An extended header of `type` holding `records`, with its data blocks.
std::string ExtendedHeader(const std::string& name, char type, const std::string& records) {
  Header h(name);
  h.type = type;
  char size[12];
  std::snprintf(size, sizeof size, "%011o", unsigned(records.size()));
  h.size = size;
  return h.Block() + Data(records.size(), '\0').replace(0, records.size(), records);
}

}  // namespace

TEST(TarReader, HeadersAsWritersLeaveThem) {
  Header folder("dir/");
  folder.type = '5';
  Header file("dir/a.txt");
  file.size = "1750";  // octal: 1000 bytes
  Header link("dir/b");
  link.type = '2';
  link.linkName = "a.txt";
  link.size = "1000";  // links carry no data, whatever the field says
  Header device("dev");
  device.type = '3';
  device.size = "1000";  // devices carry no data: the next block is a header; listed, never made
  Header spaced("/abs//x\\y");
  spaced.size = std::string("  123 \0 7", 9);  // leading blanks, digits up to a blank: octal 123 = 83
  spaced.signedSum = true;
  spaced.name += "\xc7\xd1";  // high bytes (code page 949) make the signed and unsigned sums differ
  Header prefixed("doc/readme");
  prefixed.prefix = "usr/share";
  Header dotted("./x");
  dotted.mtime = "77777777777 junk";  // the field is read within its 12 bytes
  std::string tar = folder.Block() + file.Block() + Data(1000, 'a') + link.Block() + device.Block() + spaced.Block() +
                    Data(83, 's') + prefixed.Block() + dotted.Block() + std::string(1024, '\0') +
                    Header("junk after the end").Block() + std::string(300, 'x');
  io::MemoryInput input(tar);

  CTarReader reader;
  int64_t count = reader.CountEntries(input);
  EXPECT_EQ(count, 8);
  reader.ReadEntries(count, input);
  EXPECT_FALSE(reader.Damaged());
  const auto& e = reader.Entries();
  struct Want {
    const char* name;
    uint64_t size, offset;
    bool folder;
  } want[] = {{"dir", 0, 0, true},
              {"dir/a.txt", 1000, 512, false},
              {"dir/b", 5, 2048, false},
              {"dev", 0, 2560, false},
              {"abs/x\\y\xed\x95\x9c", 83, 3072, false},
              {"usr/share/doc/readme", 0, 4096, false},
              {"./x", 0, 4608, false},
              {"junk after the end", 0, 6144, false}};
  ASSERT_EQ(e.size(), std::size(want));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].name, want[i].name) << i;
    EXPECT_EQ(e[i].size, want[i].size) << i;
    EXPECT_EQ(e[i].headerOffset, want[i].offset) << i;
    EXPECT_EQ(e[i].isFolder, want[i].folder) << i;
  }
  EXPECT_TRUE(e[2].isLink);
  EXPECT_EQ(e[2].linkTarget, "a.txt");
  EXPECT_EQ(e[3].node, '3');
  EXPECT_EQ(e[1].mtime, 014000000000);
  EXPECT_EQ(e[6].mtime, 077777777777);
}

TEST(TarReader, DamageIsNoticed) {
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
               {"not a tar", test::RandomBytes(4096, 5), true},
               // An extended header waits for its member: the end before one is a cut.
               {"ends on an extended header", ExtendedHeader("x", 'x', "10 path=b\n"), true},
               {"extended header before the end blocks",
                ExtendedHeader("x", 'x', "10 path=b\n") + std::string(1024, '\0'), true},
               {"global header before the end blocks",
                good.substr(0, 1024) + ExtendedHeader("g", 'g', "10 path=b\n") + std::string(1024, '\0'), false},
               {"pax size below 0", ExtendedHeader("x", 'x', "11 size=-1\n") + good, true},
               {"pax size past 64 bits", ExtendedHeader("x", 'x', "33 size=184467440737095516160000\n") + good, true},
               {"pax size in range", ExtendedHeader("x", 'x', "13 size=1000\n") + good, false}};
  for (const auto& c : cases) {
    io::MemoryInput input(c.tar);
    CTarReader reader;
    int64_t count = reader.CountEntries(input);
    reader.ReadEntries(count, input);
    EXPECT_EQ(reader.Damaged() || count == 0, c.damaged) << c.name;
  }
  CTarReader reader;
  io::MemoryInput empty(std::string{});
  EXPECT_EQ(reader.CountEntries(empty), 0);
  EXPECT_EQ(reader.ReadEntries(1, empty), 0);
}

TEST(TarReader, SizesPastFourGibibytes) {
  struct Case {
    std::string field;
    uint64_t value;
  } cases[] = {
      {std::string("00000001750\0", 12), 1000},
      {std::string("77777777777\0", 12), 077777777777},                      // 8 GiB - 1, the octal limit
      {std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12), uint64_t(2) << 32},  // base-256 form
  };
  for (const auto& c : cases)
    EXPECT_EQ(CTarReader::ParseNumber(reinterpret_cast<const uint8_t*>(c.field.data()), 12), c.value);

  // A pax size record names a member larger than the header's field can hold; its data is
  // missing here, so the reader also reports the archive as cut.
  io::MemoryInput big(ExtendedHeader("PaxHeader/big", 'x', "20 size=10737418240\n") + Header("big.bin").Block() +
                      std::string(1024, '\0'));
  CTarReader reader;
  reader.ReadEntries(reader.CountEntries(big), big);
  ASSERT_EQ(reader.Entries().size(), 1u);
  EXPECT_EQ(reader.Entries()[0].name, "big.bin");
  EXPECT_EQ(reader.Entries()[0].size, uint64_t(10) << 30);
  EXPECT_TRUE(reader.Damaged());

  // Such a member's data holds the start of another tar, whose header claims more than the
  // member has: both passes go past that data by the record, and every member after it lists.
  Header inner("piece-of-a-tar");
  inner.size = "303240";  // 100000 bytes
  std::string tar = ExtendedHeader("PaxHeader/split", 'x', "13 size=1024\n") + Header("split.part").Block() +
                    inner.Block() + Data(512, 'p');
  for (int i = 0; i < 6; ++i) {
    Header after("after" + std::to_string(i));
    after.size = "3";
    tar += after.Block() + Data(3, 'a');
  }
  io::MemoryInput split(tar + std::string(1024, '\0'));
  CTarReader splitReader;
  splitReader.ReadEntries(splitReader.CountEntries(split), split);
  EXPECT_FALSE(splitReader.Damaged());
  ASSERT_EQ(splitReader.Entries().size(), 7u);
  EXPECT_EQ(splitReader.Entries()[0].size, 1024u);
  EXPECT_EQ(splitReader.Entries()[6].name, "after5");
}

namespace {

// A small tree as tar writes it, and its compressed forms as the tools write them (bzip2 in
// blocks small enough that a cut leaves a whole block).
struct FamilyFixtures {
  std::string tar, tgz, tbz2, tarZ, gz, bz2, z, plain;
  std::map<std::string, std::string> files;  // member name -> content
};

const FamilyFixtures& Family() {
  static const FamilyFixtures f = [] {
    FamilyFixtures f;
    test::TempDir dir;
    f.files = {{"./a.txt", test::RandomBytes(150000, 3)},
               {"./sub/b.bin", test::RandomBytes(3000, 4)},
               {"./sub/c.txt", test::MixedContent(9000, 5)}};
    for (const auto& [name, content] : f.files) test::WriteFile(dir / ("src/" + name), content);
    test::WriteFile(dir / "plain", test::MixedContent(30000, 6));
    EXPECT_EQ(test::MakeFixtures(dir.path(),
                                 "tar --format=gnu --sort=name -C src -cf t.tar . && gzip -c t.tar > t.tgz && "
                                 "bzip2 -1 -c t.tar > t.tbz2 && compress -c t.tar > t.tar.Z && gzip -c plain > p.gz && "
                                 "bzip2 -c plain > p.bz2 && compress -c plain > p.Z",
                                 {{&f.tar, "t.tar"}, {&f.tgz, "t.tgz"}, {&f.tbz2, "t.tbz2"}, {&f.tarZ, "t.tar.Z"},
                                  {&f.gz, "p.gz"}, {&f.bz2, "p.bz2"}, {&f.z, "p.Z"}, {&f.plain, "plain"}})
                  .exitCode,
              0);
    return f;
  }();
  return f;
}

struct FamilyCase {
  const char* name;
  formats::ReaderFactory make;
  std::string bytes;
};

std::vector<FamilyCase> FamilyCases() {
  const FamilyFixtures& f = Family();
  return {{"t.tar", formats::MakeTarReader, f.tar},   {"t.tgz", formats::MakeTgzReader, f.tgz},
          {"t.tbz2", formats::MakeBz2Reader, f.tbz2}, {"t.tar.Z", formats::MakeTarZReader, f.tarZ},
          {"p.gz", formats::MakeGzReader, f.gz},      {"p.bz2", formats::MakeBz2Reader, f.bz2},
          {"p.Z", formats::MakeZReader, f.z}};
}

formats::OpenOptions Named(const std::string& name) {
  formats::OpenOptions options;
  options.archivePath = "/nowhere/" + name;
  return options;
}

std::string ExtractOne(formats::ArchiveReader& reader, size_t i, io::Status* status = nullptr) {
  io::StringSink sink;
  io::Status s = reader.Extract(i, sink, {});
  if (status) *status = s;
  return sink.bytes;
}

}  // namespace

TEST(TarFamilyReaders, EveryFormHoldsTheSameTree) {
  for (const FamilyCase& c : FamilyCases()) {
    if (c.name[0] != 't') continue;
    io::MemoryInput input = io::MemoryInput::Over(c.bytes);
    auto reader = c.make();
    ASSERT_TRUE(reader->Open(input, Named(c.name)).ok()) << c.name;
    std::string listing;
    for (size_t i = 0; i < reader->Members().size(); ++i) {
      const formats::Member& m = reader->Members()[i];
      listing += m.name + (m.isFolder ? "/" : "") + " " + std::to_string(m.size) + "\n";
      if (!m.isFolder) {
        EXPECT_TRUE(ExtractOne(*reader, i) == Family().files.at(m.name)) << c.name << " " << m.name;
      }
    }
    EXPECT_EQ(listing, "./ 0\n./a.txt 150000\n./sub/ 0\n./sub/b.bin 3000\n./sub/c.txt 9000\n") << c.name;
    // Asked out of order (a compressed tar is decoded again from its start), and twice.
    for (size_t i : {size_t(4), size_t(1), size_t(1), size_t(3)}) {
      EXPECT_TRUE(ExtractOne(*reader, i) == Family().files.at(reader->Members()[i].name)) << c.name << " " << i;
    }
  }
}

TEST(TarFamilyReaders, SingleFileIsOneUnlistedMemberNamedAfterIt) {
  for (const FamilyCase& c : FamilyCases()) {
    if (c.name[0] != 'p') continue;
    io::MemoryInput input = io::MemoryInput::Over(c.bytes);
    auto reader = c.make();
    ASSERT_TRUE(reader->Open(input, Named(c.name)).ok()) << c.name;
    ASSERT_EQ(reader->Members().size(), 1u) << c.name;
    EXPECT_EQ(reader->Members()[0].name, "p") << c.name;
    EXPECT_FALSE(reader->Members()[0].listed) << c.name;
    EXPECT_EQ(reader->Members()[0].size, c.bytes.size()) << c.name;
    EXPECT_TRUE(ExtractOne(*reader, 0) == Family().plain) << c.name;
  }
}

// A cut archive fails to open as damaged, with the members whose headers were read: those before
// the cut extract whole, the one the cut runs through fails.
TEST(TarFamilyReaders, CutArchiveListsWhatCameBeforeTheCut) {
  const FamilyFixtures& f = Family();
  for (const FamilyCase& c : FamilyCases()) {
    if (c.name[0] != 't') continue;
    std::string cut = c.bytes.substr(0, c.bytes.size() * 3 / 4);
    io::MemoryInput input = io::MemoryInput::Over(cut);
    auto reader = c.make();
    EXPECT_TRUE(reader->Open(input, Named(c.name)).IsDataFault()) << c.name;
    ASSERT_FALSE(reader->Members().empty()) << c.name;
    int failed = 0;
    for (size_t i = 0; i < reader->Members().size(); ++i) {
      const formats::Member& m = reader->Members()[i];
      if (m.isFolder) continue;
      io::Status s;
      std::string got = ExtractOne(*reader, i, &s);
      if (s.ok()) {
        EXPECT_TRUE(got == f.files.at(m.name)) << c.name << " " << m.name;
      } else {
        ++failed;
        EXPECT_TRUE(s.IsDataFault()) << c.name;
      }
    }
    EXPECT_LE(failed, 1) << c.name;
  }
  // Nothing readable at all is no archive.
  io::MemoryInput noise(test::RandomBytes(4096, 5));
  EXPECT_FALSE(CTarReader().Open(noise, {}).ok());
}

TEST(TarFamilyReaders, DamagedCopiesEndWithAStatus) {
  for (const FamilyCase& c : FamilyCases()) {
    SCOPED_TRACE(c.name);
    test::ExpectReaderSurvivesDamage(c.make, c.bytes, Named(c.name));
  }
}

// Sparse maps in every form GNU tar writes, damaged: a status every time, never a crash or a
// write without bound.
TEST(TarFamilyReaders, DamagedSparseArchivesEndWithAStatus) {
  test::TempDir dir;
  test::WriteFile(dir / "make.py", R"PY(
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(30):
        f.seek(i * 8192)
        f.write(b'%d' % i * 200)
    f.truncate(30 * 8192 + 100)
)PY");
  ASSERT_EQ(test::Run(test::SystemPython() + " " + Quote(dir / "make.py") + " " + Quote(dir / "s")).exitCode, 0);
  for (const char* form : {"--format=gnu", "--format=posix --sparse-version=0.1", "--format=posix --sparse-version=1.0"}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(test::Run(std::string("tar -S ") + form + " -cf s.tar s && gzip -c s.tar > s.tgz", dir.path()).exitCode, 0);
    test::ExpectReaderSurvivesDamage(formats::MakeTarReader, test::ReadFile(dir / "s.tar"));
    test::ExpectReaderSurvivesDamage(formats::MakeTgzReader, test::ReadFile(dir / "s.tgz"));
  }
}

// A folder header whose size field is not zero carries no data (the next block is the next
// header), and a Solaris 'X' extended header names the member after it as a pax header does:
// the members GNU tar lists from the same bytes.
TEST(TarReader, FolderSizesAndSolarisHeadersAsTarReadsThem) {
  Header folder("ustar/");
  folder.type = '5';
  folder.size = "1750";
  Header regular("ustar/regtype");
  regular.size = "5";
  Header named("short");
  named.size = "3";
  std::string tar = folder.Block() + regular.Block() + Data(5, 'r') +
                    ExtendedHeader("ustar/PaxHeaders.1/x", 'X', "30 path=solaris/long-name.txt\n") + named.Block() +
                    Data(3, 'n') + std::string(1024, '\0');
  test::TempDir dir;
  test::WriteFile(dir / "t.tar", tar);
  EXPECT_EQ(test::Run("tar -tf t.tar", dir.path()).out, "ustar/\nustar/regtype\nsolaris/long-name.txt\n");
  for (auto make : {formats::MakeTarReader, formats::MakeTgzReader}) {
    std::string bytes = tar;
    if (make == formats::MakeTgzReader) {
      ASSERT_EQ(test::Run("gzip -c t.tar > t.tgz", dir.path()).exitCode, 0);
      bytes = test::ReadFile(dir / "t.tgz");
    }
    io::MemoryInput input = io::MemoryInput::Over(bytes);
    auto reader = make();
    ASSERT_TRUE(reader->Open(input, {}).ok());
    std::string listing;
    for (size_t i = 0; i < reader->Members().size(); ++i)
      listing += reader->Members()[i].name + " " + ExtractOne(*reader, i) + "\n";
    EXPECT_EQ(listing, "ustar \nustar/regtype rrrrr\nsolaris/long-name.txt nnn\n");
  }
}
