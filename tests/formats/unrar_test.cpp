// The RAR reader over our RAR library layer, in process.
#include <gtest/gtest.h>

#include "formats/rar_reader.h"
#include "io/stream.h"
#include "platform/unrar.h"
#include "tests/fixtures/rar_fixture.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;

// An archive's bytes and a reader opened over them.
struct Opened {
  explicit Opened(std::string bytes) : input(std::move(bytes)) {}
  io::MemoryInput input;
  std::unique_ptr<formats::ArchiveReader> reader = formats::MakeRarReader();
  io::Status status;
};

std::unique_ptr<Opened> OpenBytes(const std::string& bytes) {
  auto o = std::make_unique<Opened>(bytes);
  o->status = o->reader->Open(o->input, {});
  return o;
}

std::unique_ptr<Opened> OpenFixture(const std::string& name) {
  return OpenBytes(test::ReadFile(test::SharedFixture("rar/" + name)));
}

std::string ExtractToString(formats::ArchiveReader& reader, size_t index, io::Status* status = nullptr) {
  io::StringSink sink;
  io::Status s = reader.Extract(index, sink, {});
  if (status) *status = s;
  return s.ok() ? sink.bytes : "<" + std::string(io::CodeName(s.code())) + ">";
}

TEST(RarReader, FlagsEncryptedMembers) {
  auto o = OpenFixture("rar4-encrypted-data.rar");
  ASSERT_TRUE(o->status.ok()) << o->status.detail();
  const auto& m = o->reader->Members();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].encrypted);
  EXPECT_EQ(m[1].size, 16u);
}

// Folders are members; a link is listed but never extracted.
TEST(RarReader, FoldersAndLinks) {
  auto o = OpenFixture("rar4-basic.rar");
  ASSERT_TRUE(o->status.ok()) << o->status.detail();
  int folders = 0, links = 0;
  for (size_t i = 0; i < o->reader->Members().size(); ++i) {
    const formats::Member& m = o->reader->Members()[i];
    folders += m.isFolder;
    if (m.isLink) {
      // Never created as a link: its data is the path it points to.
      ++links;
      EXPECT_TRUE(m.extracted);
      std::string target = ExtractToString(*o->reader, i);
      EXPECT_FALSE(target.empty());
      EXPECT_EQ(m.size, target.size());
    }
    if (m.name == "test.txt") {
      EXPECT_EQ(ExtractToString(*o->reader, i).size(), 20u);
    }
  }
  EXPECT_EQ(folders, 2);
  EXPECT_EQ(links, 1);
}

// The walk goes forward; asking for an earlier member starts it again.
TEST(RarReader, ExtractsMembersInAnyOrder) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(
      test::rar::BuildRar4({{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}}, dir / "t.rar"));
  auto o = OpenBytes(test::ReadFile(dir / "t.rar"));
  ASSERT_TRUE(o->status.ok());
  EXPECT_EQ(ExtractToString(*o->reader, 2), "third");
  EXPECT_EQ(ExtractToString(*o->reader, 0), "first");
  EXPECT_EQ(ExtractToString(*o->reader, 1), "second");
  EXPECT_EQ(ExtractToString(*o->reader, 1), "second");
}

// A damaged header part-way keeps the members before it and says why the list stopped.
TEST(RarReader, KeepsTheMembersBeforeADamagedHeader) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(
      test::rar::BuildRar4({{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}}, dir / "t.rar"));
  std::string bytes = test::ReadFile(dir / "t.rar");
  size_t third = bytes.find("c.txt");
  ASSERT_NE(third, std::string::npos);
  bytes[third] = 'x';  // the header's check value no longer matches
  auto o = OpenBytes(bytes);
  EXPECT_TRUE(o->status.IsDataFault()) << io::CodeName(o->status.code());
  ASSERT_EQ(o->reader->Members().size(), 2u);
  EXPECT_EQ(ExtractToString(*o->reader, 1), "second");
}

TEST(RarReader, RefusesWhatIsNotRar) {
  auto o = OpenBytes(std::string("Rar!\x1a\x07 but nothing else"));
  EXPECT_FALSE(o->status.ok() && !o->reader->Members().empty());
  EXPECT_FALSE(OpenBytes("")->status.ok());
}

TEST(RarReader, MissingLibrarySeam) {
  unrar::SetUnrarMissingForTest(true);
  EXPECT_EQ(unrar::LoadUnrarLibrary(), nullptr);
  auto o = OpenFixture("rar4-basic.rar");
  EXPECT_EQ(o->status.code(), io::StatusCode::kUnsupported);
  unrar::SetUnrarMissingForTest(false);
  EXPECT_NE(unrar::LoadUnrarLibrary(), nullptr);
}

// Cut and damaged archives: a status, never a crash or a hang.
TEST(RarReader, SurvivesDamage) {
  for (const char* name : {"rar4-normal.rar", "rar5-solid.rar", "rar4-unicode.rar"}) {
    SCOPED_TRACE(name);
    std::string bytes = test::ReadFile(test::SharedFixture(std::string("rar/") + name));
    ASSERT_FALSE(bytes.empty());
    test::ExpectReaderSurvivesDamage(formats::MakeRarReader, bytes);
  }
}

}  // namespace
}  // namespace kestrel
