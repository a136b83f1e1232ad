// The RAR reader over our RAR library layer, in process.
#include <gtest/gtest.h>

#include "formats/backends/unrar.h"
#include "formats/rar_reader.h"
#include "io/crc32.h"
#include "io/stream.h"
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

// Opens with `password` given first, as the member loop does for encrypted names.
std::unique_ptr<Opened> OpenBytes(const std::string& bytes, const std::string& password = "") {
  auto o = std::make_unique<Opened>(bytes);
  if (!password.empty()) o->reader->SetPassword(password);
  o->status = o->reader->Open(o->input, {});
  return o;
}

std::unique_ptr<Opened> OpenFixture(const std::string& name, const std::string& password = "") {
  return OpenBytes(test::ReadFile(test::SharedFixture("rar/" + name)), password);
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
  // File copies (their data read from the member they copy) and an archive of a comment alone.
  TempDir dir;
  test::rar::Entry5 copy{"copy.txt", ""}, again{"again.txt", ""};
  copy.copyOf = "a.txt";
  again.copyOf = "a.txt";
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar5({{"a.txt", "copied data"}, copy, again}, dir / "copies.rar"));
  test::rar::Options comment;
  comment.services = {{"CMT", "a comment"}};
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar5({}, dir / "comment.rar", comment));
  for (const char* name : {"copies.rar", "comment.rar"}) {
    SCOPED_TRACE(name);
    test::ExpectReaderSurvivesDamage(formats::MakeRarReader, test::ReadFile(dir / name));
  }
}

// The recorded encrypted archives' password, and what their members hold.
constexpr const char* kPassword = "password";

std::string Lines512() {
  std::string text;
  for (int i = 0; i < 512; ++i) text += (i < 100 ? i < 10 ? "00" : "0" : "") + std::to_string(i) + "\n";
  return text;
}

// Every member of the recorded archives whose password is known, names encrypted or not.
TEST(RarDecryption, RecordedArchives) {
  const std::string lines = Lines512();
  ASSERT_EQ(io::Crc32Of(lines.data(), lines.size()), 0xc5b7e6a2u);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const Case cases[] = {
      {"rar5-encrypted-data.rar", {{"stest1.txt", lines}, {"stest2.txt", lines}}},
      {"rar5-encrypted-headers.rar", {{"stest1.txt", lines}, {"stest2.txt", lines}}},
      {"rar3-encrypted-headers.rar", {{"file1.txt", ""}, {"file2.txt", ""}}},
      {"rar3-encrypted-empty.rar", {{"file1.txt", ""}, {"file2.txt", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = OpenFixture(c.name, kPassword);
    ASSERT_TRUE(o->status.ok()) << io::CodeName(o->status.code());
    const auto& members = o->reader->Members();
    ASSERT_EQ(members.size(), c.members.size());
    EXPECT_TRUE(o->reader->CheckPassword().ok());
    for (size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(members[i].name, c.members[i].first);
      EXPECT_TRUE(members[i].encrypted);
      EXPECT_EQ(ExtractToString(*o->reader, i), c.members[i].second) << members[i].name;
    }
  }
}

// Names in the clear are listed without the password; encrypted names need the right one.
TEST(RarDecryption, EncryptedNamesNeedThePassword) {
  for (const char* name : {"rar3-encrypted-headers.rar", "rar5-encrypted-headers.rar"}) {
    SCOPED_TRACE(name);
    auto none = OpenFixture(name);
    EXPECT_EQ(none->status.code(), io::StatusCode::kEncrypted);
    EXPECT_TRUE(none->reader->Members().empty());
    auto wrong = OpenFixture(name, "wrong");
    EXPECT_EQ(wrong->status.code(), io::StatusCode::kWrongPassword);
    EXPECT_TRUE(wrong->reader->Members().empty());
  }
  for (const char* name : {"rar5-encrypted-data.rar", "rar3-encrypted-empty.rar"}) {
    SCOPED_TRACE(name);
    auto none = OpenFixture(name);
    ASSERT_TRUE(none->status.ok());
    ASSERT_EQ(none->reader->Members().size(), 2u);
    EXPECT_TRUE(none->reader->Members()[1].encrypted);
  }
}

// RAR 5 checks the password before any data; without a check value RAR 3.x finds out from the
// data, which then does not decode or check.
TEST(RarDecryption, WrongOrMissingPassword) {
  auto rar5 = OpenFixture("rar5-encrypted-data.rar");
  ASSERT_TRUE(rar5->status.ok());
  EXPECT_EQ(ExtractToString(*rar5->reader, 0), "<encrypted>");
  rar5->reader->SetPassword("wrong");
  EXPECT_EQ(rar5->reader->CheckPassword().code(), io::StatusCode::kWrongPassword);
  EXPECT_EQ(ExtractToString(*rar5->reader, 1), "<wrong password>");
  rar5->reader->SetPassword(kPassword);
  EXPECT_EQ(ExtractToString(*rar5->reader, 1), Lines512());

  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({{"a.txt", "some text to hide", false, "2020-01-02 03:04:06", true}},
                                               dir / "t.rar", {"secret"}));
  auto rar3 = OpenBytes(test::ReadFile(dir / "t.rar"), "wrong");
  ASSERT_TRUE(rar3->status.ok());
  EXPECT_TRUE(rar3->reader->CheckPassword().ok());  // nothing to check against
  EXPECT_EQ(ExtractToString(*rar3->reader, 0), "<wrong password>");
}

// RAR 3.x has no password check value: data that fails is taken for a wrong password only while
// nothing proved the password right. A header it decrypted, or an earlier file whose data checked,
// proves it; data the archive's end cuts off is damage whatever the password.
TEST(RarDecryption, DamagedDataWithTheRightPasswordIsDamage) {
  const std::string files[] = {"the first file, whole\n", Lines512()};
  auto entry = [](const std::string& name, const std::string& data) {
    return test::rar::Entry{name, data, false, "2020-01-02 03:04:06", true};
  };
  struct Case {
    const char* label;
    bool namesHidden;
    size_t damaged;  // the file whose data is damaged
    bool cut;        // cut inside its data, else a byte of it flipped
  };
  const Case cases[] = {
      {"names hidden, the first file's data flipped", true, 0, false},
      {"names plain, data flipped after a file that checked", false, 1, false},
      {"names plain, cut inside the data", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({entry("a.txt", files[0]), entry("b.txt", files[1])}, dir / "t.rar",
                                                 {"secret", c.namesHidden}));
    const std::string whole = test::ReadFile(dir / "t.rar");
    // A wrong password stays one, on the whole archive.
    auto wrong = OpenBytes(whole, "wrong");
    if (c.namesHidden) {
      EXPECT_EQ(wrong->status.code(), io::StatusCode::kWrongPassword);
    } else {
      ASSERT_TRUE(wrong->status.ok());
      EXPECT_EQ(ExtractToString(*wrong->reader, 0), "<wrong password>");
      EXPECT_EQ(ExtractToString(*wrong->reader, 1), "<wrong password>");
    }
    // Hidden names: the first file's data follows the marker, the main header and its own
    // header (a salt and 48 encrypted bytes). Otherwise the second file's 2,048 bytes end 7
    // bytes before the archive does.
    const size_t at = c.namesHidden ? 7 + 13 + 8 + 48 + 10 : whole.size() - 7 - 600;
    std::string damaged = whole;
    if (c.cut)
      damaged.resize(at);
    else
      damaged[at] ^= 0x10;
    auto o = OpenBytes(damaged, "secret");
    ASSERT_EQ(o->reader->Members().size(), 2u) << io::CodeName(o->status.code());
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(ExtractToString(*o->reader, i), i == c.damaged ? "<damaged>" : files[i]) << i;
  }
}

// Hidden names: the first header is the only check of the password, so one that does not check
// is a wrong password unless the header after it checks.
TEST(RarDecryption, DamagedFirstHiddenHeaderIsDamage) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({{"a.txt", "first", false, "2020-01-02 03:04:06", true},
                                                {"b.txt", "second", false, "2020-01-02 03:04:06", true}},
                                               dir / "t.rar", {"secret", true}));
  std::string bytes = test::ReadFile(dir / "t.rar");
  bytes[7 + 13 + 8 + 40] ^= 0x10;  // the last 16-byte block of the first header: its name
  EXPECT_EQ(OpenBytes(bytes, "secret")->status.code(), io::StatusCode::kDamaged);
  EXPECT_EQ(OpenBytes(bytes, "wrong")->status.code(), io::StatusCode::kWrongPassword);
}

// RAR 3.x data: sizes around the cipher's 16-byte blocks, an entry in the clear among encrypted
// ones, names hidden or not, and a password long enough for RAR's way of hashing long ones.
TEST(RarDecryption, GeneratedRar3Archives) {
  std::vector<test::rar::Entry> entries;
  for (size_t size : {0, 1, 15, 16, 17, 4000}) {
    std::string data = test::RandomBytes(size, uint32_t(size));
    entries.push_back({"e" + std::to_string(size) + ".bin", data, false, "2020-01-02 03:04:06", true});
  }
  entries.push_back({"plain.txt", "in the clear"});
  const std::string longPassword = "a 29-character password here!";
  ASSERT_EQ(longPassword.size(), 29u);
  for (const test::rar::Options& options :
       {test::rar::Options{"secret", false}, test::rar::Options{"secret", true}, test::rar::Options{longPassword, true}}) {
    SCOPED_TRACE(options.password + (options.encryptHeaders ? ", names hidden" : ""));
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4(entries, dir / "t.rar", options));
    if (options.encryptHeaders) {
      // The oracle reads the hidden names with the same password.
      auto names = test::Run(test::Quote(test::SystemPython()) +
                             " -c 'import rarfile,sys; r=rarfile.RarFile(sys.argv[1]); r.setpassword(sys.argv[2]); "
                             "print(\" \".join(i.filename for i in r.infolist()))' " +
                             test::Quote(dir / "t.rar") + " " + test::Quote(options.password));
      EXPECT_EQ(names.out, "e0.bin e1.bin e15.bin e16.bin e17.bin e4000.bin plain.txt\n");
    }
    auto o = OpenBytes(test::ReadFile(dir / "t.rar"), options.password);
    ASSERT_TRUE(o->status.ok()) << io::CodeName(o->status.code());
    ASSERT_EQ(o->reader->Members().size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(o->reader->Members()[i].name, entries[i].name);
      EXPECT_EQ(o->reader->Members()[i].size, entries[i].data.size());
      EXPECT_EQ(ExtractToString(*o->reader, i), entries[i].data) << entries[i].name;
    }
  }
}

// Cut and damaged encrypted archives: a status, never a crash or a hang.
TEST(RarDecryption, SurvivesDamage) {
  for (const char* name : {"rar5-encrypted-data.rar", "rar5-encrypted-headers.rar", "rar3-encrypted-headers.rar"}) {
    SCOPED_TRACE(name);
    test::ExpectReaderSurvivesDamage(formats::MakeRarReader, test::ReadFile(test::SharedFixture(std::string("rar/") + name)));
  }
}

}  // namespace
}  // namespace kestrel
