/*
 * Builds ALZ archives from lists of records, or from a folder tree, and checks what CAlzReader
 * makes of them. Open walks the records and returns 1 or 0, with the reason in GetLastError; a
 * password is set after Open and before any data is read. Members then come out either as files,
 * through SetCurrentEntry and ExtractCurrentFile, or into memory, through Extract with an index.
 * The tests go from whole trees to single hand-made records, refused members and finally damaged
 * copies.
 */
#include "formats/alz_reader.h"

#include <gtest/gtest.h>

#include "common/wintime.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/fixtures/alz_fixture.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using test::alz::Record;
using namespace std::string_literals;

// Extracts every member; returns the first failing error code, or 0.
int ExtractAll(CAlzReader& reader, const std::string& target) {
  for (const auto& h : reader.GetEntries()) {
    // The loop variable is a reference, so the reader gets the address of the list's own element
    // and not of a copy that ends with the iteration.
    reader.SetCurrentEntry(&h);
    // ExtractCurrentFile returns 0 on failure, the opposite of this helper, where 0 means that
    // everything came out. Members after the first failure are not tried.
    if (!reader.ExtractCurrentFile(target)) return reader.GetLastError();
  }
  return 0;
}

// The label becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores. The options go to the generator, and the password must match the one in them; an
// empty one also means that the reader must report the archive as not encrypted.
struct TreeCase {
  const char* label;
  const char* options;
  const char* password;
};

class AlzTreeRoundTrip : public ::testing::TestWithParam<TreeCase> {};

// Every method and size width, folders, Korean names and times come back exactly.
TEST_P(AlzTreeRoundTrip, ExtractsTheTreeItWasMadeFrom) {
  TempDir dir;
  test::alz::MakeSampleTree(dir / "src");
  ASSERT_NO_FATAL_FAILURE(test::alz::BuildTree(dir / "src", dir / "a.alz", GetParam().options));
  CAlzReader reader;
  ASSERT_EQ(reader.Open(dir / "a.alz"), 1) << reader.GetLastError();
  EXPECT_EQ(reader.IsEncrypted(), *GetParam().password != 0);
  reader.SetPassword(GetParam().password);  // as typed: the reader keeps it in the ANSI code page
  ASSERT_EQ(ExtractAll(reader, dir / "out"), 0);
  EXPECT_EQ(test::alz::ReadTree(dir / "out"), test::alz::ReadTree(dir / "src"));
}

INSTANTIATE_TEST_SUITE_P(Alz, AlzTreeRoundTrip,
                         ::testing::Values(TreeCase{"plain", "", ""},
                                           TreeCase{"encrypted", "--password 'p@ss 비번'", "p@ss 비번"},
                                           TreeCase{"descriptor", "--password pw --descriptor", "pw"},
                                           TreeCase{"bzip2_w8", "--method bzip2 --width 8", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// The generator's cipher against Info-ZIP's: an entry `zip -P` wrote, wrapped as an ALZ member.
TEST(AlzReader, DecryptsAnEntryMadeByZip) {
  if (!test::HaveTool("zip")) GTEST_SKIP() << "zip missing";
  TempDir dir;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the secret\n";
  test::WriteFile(dir / "plain.txt", text);
  // Level 0 stores the text and level 6 deflates it, so decryption is checked both with and
  // without a decompressor behind it.
  for (const char* level : {"-0", "-6"}) {
    std::string zipPath = dir / (std::string("z") + level + ".zip");
    auto r = test::Run("zip -q -j " + std::string(level) + " -P s3cret " + test::Quote(zipPath) + " plain.txt", dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string alz = zipPath + ".alz";
    // Field values are JSON text, which is why the name carries its own quotes and the path goes
    // through JsonString.
    ASSERT_NO_FATAL_FAILURE(test::alz::Build(
        {Record::Archive(), Record{"member", {{"name", "\"plain.txt\""}, {"from_zip", test::alz::JsonString(zipPath)}}},
         Record::End()},
        alz));
    CAlzReader reader;
    ASSERT_EQ(reader.Open(alz), 1);
    reader.SetPassword("s3cret");
    io::StringSink out;
    ASSERT_TRUE(reader.Extract(0, out, {}).ok()) << level << " error " << reader.GetLastError();
    EXPECT_EQ(out.bytes, text) << level;
  }
}

// The member count is compared only when the open is expected to succeed.
struct OpenCase {
  const char* label;
  std::vector<Record> records;
  int result;
  int error;
  size_t members;
};

// The record walk: what opens, what is refused and with which code.
TEST(AlzReader, RecordWalk) {
  // A length of 300 is 0x012C, so it needs both bytes of the two-byte length field.
  std::string longName(300, 'n');
  // A signature takes four bytes: with fewer left the walk ends without error, so three stray
  // bytes pass and four are refused. In the raw member headers the high half of the byte after the
  // time gives the size width: 0x30 means 3, which is refused, and 0x10 means 1, followed by two
  // sizes of 0x50, or 80 bytes, that the file does not have. The s suffix keeps embedded zeros,
  // which would otherwise end the string, and the split before "a" stops it from being read as
  // another hex digit.
  const std::vector<OpenCase> cases = {
      {"empty file", {}, 1, 0, 0},
      {"two bytes", {Record::Raw("AL")}, 1, 0, 0},
      {"zip header", {Record::Raw("PK\x03\x04rest of a zip")}, 0, CAlzReader::kErrBadSignature, 0},
      {"every record kind", {Record::Archive(), Record::File("a", "1"), Record::Central(), Record::End()}, 1, 0, 1},
      {"no archive header", {Record::File("a", "1"), Record::File("b", "2")}, 1, 0, 2},
      {"3 stray bytes", {Record::Archive(), Record::End(), Record::Raw("xyz")}, 1, 0, 0},
      {"4 stray bytes", {Record::Archive(), Record::End(), Record::Raw("wxyz")}, 0, CAlzReader::kErrBadSignature, 0},
      {"zeros after header", {Record::Archive(), Record::Raw(std::string(4, '\0'))}, 0, CAlzReader::kErrBadSignature, 0},
      {"zeros first", {Record::Raw(std::string(8, '\0'))}, 0, CAlzReader::kErrNoArchive, 0},
      {"300-byte name", {Record::Archive(), Record::File(longName, "x"), Record::File("next", "y"), Record::End()}, 1, 0, 2},
      {"size width 3", {Record::Archive(), Record::Raw("BLZ\x01\x01\x00\x20\0\0\0\0\x30\0" "\0\0\0\0\0\0" "\1\0\0\1\0\0" "a"s)},
       0, CAlzReader::kErrMemberBounds, 0},
      {"data past the end", {Record::Archive(), Record::Raw("BLZ\x01\x01\x00\x20\0\0\0\0\x10\0" "\0\0\0\0\0\0" "\x50\x50" "a"s)},
       0, CAlzReader::kErrMemberBounds, 0},
      {"8-byte size beyond 63 bits",
       {Record::Raw("BLZ\x01\x01\x00\x20\0\0\0\0\x80\0" "\0\0\0\0\0\0"s + std::string(7, '\0') + "\x80" +
                    std::string(8, '\0') + "a")},
       0, CAlzReader::kErrMemberBounds, 0},
      {"cut member header", {Record::Archive(), Record::Raw("BLZ\x01\x05\x00"s)}, 0, CAlzReader::kErrMemberHeader, 0},
      {"negative name length", {Record::Raw("BLZ\x01\xff\xff\x20\0\0\0\0\x00\0"s)}, 0, CAlzReader::kErrName, 0},
      {"cut central record", {Record::Archive(), Record::Raw("CLZ\x01\0\0"s)}, 0, CAlzReader::kErrCentralDir, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(test::alz::Build(c.records, dir / "t.alz"));
    CAlzReader reader;
    EXPECT_EQ(reader.Open(dir / "t.alz"), c.result) << c.label;
    EXPECT_EQ(reader.GetLastError(), c.error) << c.label;
    if (c.result) {
      ASSERT_EQ(reader.GetEntries().size(), c.members) << c.label;
    }
  }
  // The long name is kept whole (names are never cut) and the next record is found.
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build({Record::File(longName + "\\leaf", "x"), Record::File("next", "y")}, dir / "l.alz"));
  CAlzReader reader;
  ASSERT_EQ(reader.Open(dir / "l.alz"), 1);
  // The stored backslash stays in szName; the path is not split or converted when the archive is
  // opened.
  EXPECT_EQ(reader.GetEntries().at(0).szName, longName + "\\leaf");
  EXPECT_EQ(reader.GetEntries().at(1).szName, "next");
}

struct ExtractCase {
  const char* label;
  Record member;
  const char* password;
  int error;
};

// Members that cannot be extracted fail with their code and leave nothing behind, not even folders.
TEST(AlzReader, FailedMembersWriteNothing) {
  std::string data = test::RandomBytes(20000, 3) + std::string(20000, 'z');
  // Both parent-folder names lead to the same place outside the target: "d\..\..\f" enters d,
  // returns to out and then climbs to the temporary folder, just as "..\f" does. That is why the
  // loop also looks for f there. The other names lie under d, so a folder created too early would
  // be noticed.
  const std::vector<ExtractCase> cases = {
      {"no password", Record::File("d\\f", data).Set("password", "\"right\""), "", CAlzReader::kErrNoPassword},
      {"wrong password", Record::File("d\\f", data).Set("password", "\"right\""), "wrong!", CAlzReader::kErrBadPassword},
      {"wrong crc", Record::File("d\\f", data, 1).Set("crc", "12345"), "", CAlzReader::kErrCrc},
      {"unknown method", Record::File("d\\f", data, 0).Set("method", "7"), "", CAlzReader::kErrMethod},
      {"parent folder", Record::File("..\\f", data), "", CAlzReader::kErrTargetRefused},
      {"nested parent", Record::File("d\\..\\..\\f", data), "", CAlzReader::kErrTargetRefused},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(test::alz::Build({Record::Archive(), c.member, Record::End()}, dir / "t.alz"));
    CAlzReader reader;
    // Each of these archives opens normally; the refusal comes only when the member is extracted.
    ASSERT_EQ(reader.Open(dir / "t.alz"), 1) << c.label;
    reader.SetPassword(c.password);
    // Created here because is_empty reports an error for a path that does not exist.
    std::filesystem::create_directory(dir / "out");
    EXPECT_EQ(ExtractAll(reader, dir / "out"), c.error) << c.label;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.label;
    EXPECT_FALSE(fs::Exists(dir / "f")) << c.label;
  }
}

// A folder member is a folder whatever its name ends with, and never replaces a user's file.
TEST(AlzReader, FolderMembersNeverBecomeFiles) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Folder("docs"), Record::Folder("more\\"), Record::File("docs\\in.txt", "in")}, dir / "t.alz"));
  CAlzReader reader;
  ASSERT_EQ(reader.Open(dir / "t.alz"), 1);
  EXPECT_EQ(ExtractAll(reader, dir / "out"), 0);
  EXPECT_TRUE(fs::IsFolder(dir / "out/docs"));
  EXPECT_TRUE(fs::IsFolder(dir / "out/more"));
  EXPECT_EQ(test::ReadFile(dir / "out/docs/in.txt"), "in");

  test::WriteFile(dir / "mine/docs", "user data");
  // Entry 0 is the folder docs, whose place is now taken by a file of the same name.
  reader.SetCurrentEntry(&reader.GetEntries()[0]);
  // Here 0 is the reader's own result and means failure.
  EXPECT_EQ(reader.ExtractCurrentFile(dir / "mine"), 0);
  EXPECT_EQ(reader.GetLastError(), CAlzReader::kErrCreateOutput);
  EXPECT_EQ(test::ReadFile(dir / "mine/docs"), "user data");
}

// Data-descriptor mode anywhere in the archive moves every member's check byte to the time.
TEST(AlzReader, DescriptorModeChecksTheTimeByte) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::File("plain", "abc").Set("password", "\"pw\"").Set("descriptor", "true").Set("width", "1"),
       Record::File("second", "def").Set("password", "\"pw\"").Set("descriptor", "true")},
      dir / "t.alz"));
  CAlzReader reader;
  ASSERT_EQ(reader.Open(dir / "t.alz"), 1);
  reader.SetPassword("pw");
  // The password is right, so a check against the wrong header byte would show up here as a
  // refused member.
  EXPECT_EQ(ExtractAll(reader, dir / "out"), 0);
  EXPECT_EQ(test::ReadFile(dir / "out/second"), "def");
}

// Cut and damaged archives end with a status through the reader contract.
TEST(AlzReader, TruncatedAndCorruptedInput) {
  TempDir dir;
  // The random half barely compresses while the run of 6000 equal bytes shrinks to very little, so
  // damage can hit both kinds of data.
  std::string content = test::RandomBytes(3000, 9) + std::string(6000, 'q');
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Archive(), Record::Folder("f\\"), Record::File("f\\s", content, 0, 2),
       Record::File("f\\b", content, 1, 4).Set("password", "\"password\""), Record::File("f\\d", content, 2, 8),
       Record::Central(), Record::End()},
      dir / "t.alz"));
  // The helper takes a factory and the archive's bytes, not a path, so it can make its own readers
  // over altered copies.
  test::ExpectReaderSurvivesDamage(formats::MakeAlzReader, test::ReadFile(dir / "t.alz"));
}

}  // namespace
}  // namespace kestrel
