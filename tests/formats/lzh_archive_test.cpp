// The LZH header scan and member extraction against archives made by jlha and read by lhasa.
#include "formats/lzh_archive.h"

#include <gtest/gtest.h>

#include "codecs/lzh_decoder.h"
#include "io/endian.h"
#include "tests/codecs/lzh_stream_writer.h"
#include "tests/formats/oracle_fixtures.h"
#include "tests/formats/reader_test_util.h"
#include "tests/codecs/lzh_stream_writer.h"
#include "tests/extract/legacy_archive_writers.h"
#include "tests/support/damage.h"

namespace kestrel::formats {
namespace {

// The level-0/1 header sum of the header whose method text is at `at`, set again after a patch.
void Resum(std::string& bytes, size_t at) {
  uint8_t sum = 0;
  for (size_t i = at; i < at + uint8_t(bytes[at - 2]); ++i) sum = uint8_t(sum + uint8_t(bytes[i]));
  bytes[at - 1] = char(sum);
}

using test::Quote;
using Lzh = test::OpenedArchive<CLzhArchive>;

class LzhArchiveOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    test::MakeSourceTree(*dir_ / "src");
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline test::TempDir* dir_ = nullptr;
};

class LzhArchiveLevel : public LzhArchiveOracle, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(HeaderLevels, LzhArchiveLevel, ::testing::Values("0", "1", "2"));

TEST_P(LzhArchiveLevel, ListsAndExtractsLikeLhasa) {
  ASSERT_TRUE(test::HaveTool("jlha") && test::HaveTool("lhasa"));
  const char* level = GetParam();
  for (const char* method : {"o5", "o6", "o7", "z"}) {
    SCOPED_TRACE(std::string("level ") + level + " " + method);
    std::string archive = *dir_ / (std::string("t") + level + method + ".lzh");
    auto made = test::Run("jlha a" + std::string(level) + method + " " + Quote(archive) +
                              " top.txt empty.txt exact.bin d1", *dir_ / "src");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    std::string out = *dir_ / (std::string("x") + level + method);
    ASSERT_EQ(test::Run("mkdir -p " + Quote(out) + " && lhasa -xqw=" + Quote(out) + " " + Quote(archive)).exitCode, 0);

    auto expected = test::LhasaList(archive);
    Lzh a(archive);
    ASSERT_TRUE(a.status.ok()) << a.status.detail();
    std::vector<size_t> files;
    for (size_t i = 0; i < a.Members().size(); ++i)
      if (a.Members()[i].listed && !a.Members()[i].isFolder) files.push_back(i);
    ASSERT_EQ(files.size(), expected.size());
    for (size_t k = 0; k < files.size(); ++k) {
      const Member& m = a.Members()[files[k]];
      EXPECT_EQ(test::Slashes(m.name), expected[k].name);
      EXPECT_EQ(m.packedSize, expected[k].packed);
      EXPECT_EQ(m.size, expected[k].size);
      EXPECT_EQ(std::string("-lh") + a.reader.Header(files[k]).method + "-", expected[k].method);
      io::Status st;
      std::string bytes = a.Extract(files[k], &st);
      EXPECT_TRUE(st.ok()) << m.name << ": " << st.detail();
      EXPECT_TRUE(bytes == test::ReadFile(out + "/" + expected[k].name)) << m.name;
    }
  }
}

TEST_F(LzhArchiveOracle, PackedSizesAroundTheScanWindowDoNotHang) {
  // Stored members of 511 to 515 bytes: the jump after each header is below the minimum step.
  std::string src = *dir_ / "small";
  test::Run("mkdir -p " + Quote(src));
  std::vector<std::string> names;
  for (int n = 511; n <= 515; ++n) {
    names.push_back("m" + std::to_string(n));
    test::WriteFile(src + "/" + names.back(), test::RandomBytes(n, n));
  }
  std::string archive = *dir_ / "small.lzh", list;
  for (auto& n : names) list += " " + n;
  ASSERT_EQ(test::Run("jlha az " + Quote(archive) + list, src).exitCode, 0);
  Lzh a(archive);
  ASSERT_TRUE(a.status.ok());
  ASSERT_EQ(a.Members().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(a.Members()[i].name, names[i]);
    EXPECT_EQ(a.reader.Header(i).packedSize, 511 + i);
    EXPECT_TRUE(a.Extract(i) == test::ReadFile(src + "/" + names[i]));
  }
}

TEST_F(LzhArchiveOracle, OlderMethodsAreListedButRefused) {
  std::string archive = *dir_ / "lh1.lzh";
  ASSERT_EQ(test::Run("jlha a0o5 " + Quote(archive) + " d1/d2/deep.txt", *dir_ / "src").exitCode, 0);
  std::string bytes = test::ReadFile(archive);
  ASSERT_EQ(bytes.substr(2, 5), "-lh5-");
  for (char m : {'1', '2', '3'}) {
    bytes[5] = m;
    Resum(bytes, 2);
    test::WriteFile(archive, bytes);
    Lzh a(archive);
    ASSERT_TRUE(a.status.ok());
    ASSERT_EQ(a.Members().size(), 1u);
    EXPECT_EQ(a.reader.Header(0).method, m);
    EXPECT_TRUE(a.Members()[0].listed);
    EXPECT_EQ(a.Members()[0].unsupported, std::string("unsupported method -lh") + m + "-");
    io::Status st;
    EXPECT_EQ(a.Extract(0, &st), "");
    EXPECT_EQ(st.code(), io::StatusCode::kUnsupported);
  }
}

TEST_F(LzhArchiveOracle, FolderEntriesAreListedAsFolders) {
  // An archive of empty folders alone: each "-lhd-" entry is a folder to make.
  std::string only = *dir_ / "only-folders.lzh";
  ASSERT_EQ(test::Run("mkdir -p e1/e2 && jlha a2o5 " + Quote(only) + " e1", *dir_ / "src").exitCode, 0);
  ASSERT_NE(test::ReadFile(only).find("-lhd-"), std::string::npos);
  Lzh a(only);
  ASSERT_TRUE(a.status.ok()) << a.status.detail();
  ASSERT_EQ(a.Members().size(), 2u);
  for (const Member& m : a.Members()) {
    EXPECT_TRUE(m.isFolder && m.listed && m.extracted) << m.name;
    EXPECT_EQ(m.size, 0u);
    io::Status st;
    EXPECT_EQ(a.Extract(size_t(&m - a.Members().data()), &st), "");
    EXPECT_TRUE(st.ok());
  }
  EXPECT_EQ(a.Members()[0].name, "e1");
  EXPECT_EQ(a.Members()[1].name, "e1\\e2");

  // Folders written as empty stored members whose names end in the separator are folders too
  // (as lhasa takes them): written as files, they would stand where the folder must go.
  std::string stored = *dir_ / "stored-folders.lzh";
  ASSERT_EQ(test::Run("mkdir -p e1/e2 && jlha a0z " + Quote(stored) + " e1 d1/d2/deep.txt", *dir_ / "src").exitCode, 0);
  std::string bytes = test::ReadFile(stored);
  for (size_t at = 0; (at = bytes.find("-lhd-", at)) != std::string::npos; at += 5) {
    bytes[at + 3] = '0';
    uint8_t sum = 0;  // the level-0 header sum, so that lhasa takes the header too
    for (size_t i = at; i < at + uint8_t(bytes[at - 2]); ++i) sum = uint8_t(sum + uint8_t(bytes[i]));
    bytes[at - 1] = char(sum);
  }
  test::WriteFile(stored, bytes);
  Lzh b(stored);
  ASSERT_TRUE(b.status.ok()) << b.status.detail();
  size_t folders = 0;
  for (const Member& m : b.Members()) {
    if (m.name.find("deep.txt") != std::string::npos) continue;
    EXPECT_TRUE(m.isFolder) << m.name;
    EXPECT_NE(m.name.back(), '\\') << m.name;
    ++folders;
  }
  EXPECT_EQ(folders, 2u);
  auto listed = test::LhasaList(stored);
  EXPECT_EQ(listed.size(), b.Members().size());
}

TEST_F(LzhArchiveOracle, DamagedCopiesFailCleanly) {
  std::string archive = *dir_ / "fuzz.lzh";
  ASSERT_EQ(test::Run("jlha a1o7 " + Quote(archive) + " top.txt d1", *dir_ / "src").exitCode, 0);
  test::ExpectReaderSurvivesDamage(MakeLzhReader, test::ReadFile(archive));
}

TEST_F(LzhArchiveOracle, StoredDataIsCheckedByItsCrc) {
  std::string stored = *dir_ / "stored.lzh";
  ASSERT_EQ(test::Run("jlha a2z " + Quote(stored) + " top.txt", *dir_ / "src").exitCode, 0);
  std::string bytes = test::ReadFile(stored);
  size_t at = bytes.find("hello\n");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'j';
  std::string damaged = *dir_ / "stored-damaged.lzh";
  test::WriteFile(damaged, bytes);
  Lzh a(damaged);
  ASSERT_TRUE(a.status.ok());
  io::Status st;
  a.Extract(0, &st);
  EXPECT_EQ(st.code(), io::StatusCode::kDamaged);
}

// A cut inside the last member's data leaves it listed, and its extraction fails; so too when the
// cut is deep enough that its packed size is larger than the whole file left.
TEST_F(LzhArchiveOracle, ACutInTheLastMemberIsReported) {
  // Letters of a 16-letter alphabet: packed to about half.
  std::string last = test::RandomBytes(20000, 3);
  for (char& ch : last) ch = char('a' + (ch & 15));
  test::WriteFile(*dir_ / "src/last.bin", last);
  test::WriteFile(*dir_ / "src/first.bin", test::RandomBytes(40000, 4));
  struct Case {
    const char* command;
    const char* first;
    size_t keep;  // bytes kept after the last member's header; 0: all but the last 300
  } cases[] = {{"jlha a1o7", "first.bin", 0}, {"jlha a1z", "top.txt", 5000}, {"jlha a2z", "top.txt", 5000},
               {"jlha a0o5", "top.txt", 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string archive = *dir_ / "cut.lzh";
    test::Run("rm -f " + Quote(archive));
    ASSERT_EQ(test::Run(std::string(c.command) + " " + Quote(archive) + " " + c.first + " last.bin", *dir_ / "src").exitCode, 0);
    std::string good = test::ReadFile(archive);
    size_t header = good.rfind("-lh");
    ASSERT_NE(header, std::string::npos);
    std::string cut = *dir_ / "cut-short.lzh";
    test::WriteFile(cut, good.substr(0, c.keep ? header + 40 + c.keep : good.size() - 300));
    Lzh a(cut);
    ASSERT_TRUE(a.status.ok());
    ASSERT_EQ(a.Members().size(), 2u);
    EXPECT_EQ(a.Members()[1].name, "last.bin");
    io::Status st;
    a.Extract(1, &st);
    EXPECT_TRUE(st.IsDataFault()) << io::CodeName(st.code());
  }
}

TEST(LzhArchive, MatchesIntoThePresetSpacesReadLikeLhasa) {
  // Some writers let a match start before the first byte, where LZH decoders keep spaces.
  using test::Lit;
  using test::Match;
  const std::vector<test::LzToken> tokens = {Match(6, 50), Lit('x'), Match(7, 1), Lit('!'), Match(20, 8000), Lit('#')};
  std::string expected(8192, ' ');
  for (const auto& t : tokens) {
    if (t.literal >= 0) expected += char(t.literal);
    for (unsigned k = 0; t.literal < 0 && k < t.length; ++k) expected += expected[expected.size() - t.distance - 1];
  }
  expected.erase(0, 8192);
  const std::string data = test::EncodeBlocks({tokens}, {});
  const std::string name = "spaces.txt";
  std::string h(24 + name.size(), '\0');
  h[0] = char(h.size() - 2);
  h.replace(2, 5, "-lh5-");
  io::PutLe32(h.data() + 7, uint32_t(data.size()));
  io::PutLe32(h.data() + 11, uint32_t(expected.size()));
  io::PutLe32(h.data() + 15, 0x52CF0000);
  h[19] = 0x20;
  h[21] = char(name.size());
  h.replace(22, name.size(), name);
  io::PutLe16(h.data() + 22 + name.size(), codecs::Crc16Update(0, expected.data(), expected.size()));
  uint8_t sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum = uint8_t(sum + uint8_t(h[i]));
  h[1] = char(sum);
  test::TempDir dir;
  const std::string archive = dir / "spaces.lzh";
  test::WriteFile(archive, h + data);

  Lzh a(archive);
  ASSERT_TRUE(a.status.ok());
  io::Status st;
  EXPECT_EQ(a.Extract(0, &st), expected);
  EXPECT_TRUE(st.ok()) << st.detail();
  auto lhasa = test::Run("lhasa pq " + Quote(archive));
  EXPECT_EQ(lhasa.out, expected);
}

TEST(LzhArchive, CraftedHeadersNeverHangOrOverrun) {
  // Noise full of method texts with random sizes, levels and extended-header chains.
  std::string bytes = test::RandomBytes(300000, 21);
  uint32_t x = 99;
  for (size_t at = 2; at + 64 < bytes.size(); at += 97 + (x >> 24)) {
    x = x * 1664525u + 1013904223u;
    std::string method = std::string("-lh") + "0123457ds"[x % 9] + "-";
    bytes.replace(at, 5, method);
    bytes[at + 18] = static_cast<char>(x % 3);                  // level
    bytes[at + 5] = static_cast<char>((x >> 8) % 4);           // packed size, low bytes
    bytes[at + 6] = static_cast<char>((x >> 10) % 4);
    bytes[at + 7] = bytes[at + 8] = 0;
  }
  io::MemoryInput input = io::MemoryInput::Over(bytes);
  CLzhArchive a;
  // A method text near the end whose header runs past it is a cut: what came before stays listed.
  io::Status opened = a.Open(input, {});
  ASSERT_TRUE(opened.ok() || opened.code() == io::StatusCode::kTruncated) << opened.detail();
  ASSERT_FALSE(a.Members().empty());
  for (size_t i = 0; i < a.Members().size(); ++i) {
    EXPECT_LE(a.Header(i).dataPos, bytes.size());
    if (!a.Members()[i].extracted) continue;
    io::StringSink sink;
    a.Extract(i, sink, {});
    EXPECT_LE(sink.bytes.size(), a.Members()[i].size);
  }
}

TEST(LzhArchive, MembersDeclaringHugeSizesOverAFewBytesStopAsDamaged) {
  // Two -lh5- members of 4 GiB each: one block of codes without bits whose count never ends it,
  // and one whose few bytes end while the codes go on.
  test::BlockOptions endless;
  endless.blockCount = 0;
  const std::string streams[] = {test::EncodeBlocks({{test::Lit('A')}}, endless),
                                 test::EncodeBlocks({{test::Lit('A'), test::Match(257, 0)}}, endless)};
  std::string archive = test::StoredLzh({{"a.bin", streams[0]}, {"b.bin", streams[1]}});
  for (size_t at = 0; (at = archive.find("-lh0-", at)) != std::string::npos; at += 5) {
    archive[at + 3] = '5';
    for (int k = 0; k < 4; ++k) archive[at + 9 + k] = '\xFF';  // original size
    Resum(archive, at);
  }
  io::MemoryInput input = io::MemoryInput::Over(archive);
  CLzhArchive a;
  ASSERT_TRUE(a.Open(input, {}).ok());
  ASSERT_EQ(a.Members().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.Members()[i].size, 0xFFFFFFFFu);
    test::CappedSink sink(1u << 20);
    io::Status s = a.Extract(i, sink, {});
    EXPECT_TRUE(s.IsDataFault()) << i << " " << io::CodeName(s.code());
    EXPECT_LT(sink.count, 1u << 20);
  }
}

}  // namespace
}  // namespace kestrel::formats
