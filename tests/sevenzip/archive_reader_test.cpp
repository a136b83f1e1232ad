// The 7z reader through the reader contract: members, passwords, solid folders read in order,
// and damaged copies.
#include <gtest/gtest.h>

#include <ctime>

#include "common/wintime.h"
#include "formats/sevenzip_archive.h"
#include "platform/fs.h"
#include "tests/codecs/oracle_util.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

namespace kestrel::formats {
namespace {

using io::StatusCode;
using test::Quote;
using test::SharedFixture;
using test::TempDir;

constexpr int64_t kFixedTime = 1600000000;

// Runs bsdtar inside the folder so that members get relative names. The member list goes into the
// command unquoted, which lets a caller pass several names or an option such as -T. The exit code
// is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Bsdtar7z(const TempDir& dir, const std::string& name, const std::string& method,
                     const std::string& members) {
  auto r = test::Run(
      "bsdtar --format 7zip --options 7zip:compression=" + method + " -cf " + Quote(name) + " " + members, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return test::ReadFile(dir / name);
}

// Counts the archive bytes the reader asks for.
class CountingInput : public io::RandomAccessInput {
 public:
  explicit CountingInput(const std::string& bytes) : inner_(io::MemoryInput::Over(bytes)) {}
  uint64_t Size() const override { return inner_.Size(); }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
    int64_t n = inner_.ReadAt(offset, buffer, size);
    // A failed read returns a negative number, which would turn into a huge count if it were added
    // to the unsigned total.
    if (n > 0) read += uint64_t(n);
    return n;
  }
  // Mutable because ReadAt is const; a test sets it back to zero to start a new measurement.
  mutable uint64_t read = 0;

 private:
  io::MemoryInput inner_;
};

TEST(SevenZipArchiveTest, MembersCarryFoldersFilesAndTimes) {
  TempDir dir;
  fs::CreateFolders(dir / "sub/deeper");
  test::WriteFile(dir / "sub/deeper/c.txt", "ccc");
  test::WriteFile(dir / "a.txt", "hello");
  test::WriteFile(dir / "empty.txt", "");
  // The times are set after all the writing, since a later write would move them again. The
  // folders get no fixed time, so theirs is not checked below.
  for (const char* path : {"a.txt", "empty.txt", "sub/deeper/c.txt"}) fs::SetModTime(dir / path, kFixedTime);
  const std::string bytes = Bsdtar7z(dir, "t.7z", "lzma1", "a.txt empty.txt sub");
  io::MemoryInput input = io::MemoryInput::Over(bytes);
  SevenZipArchive reader;
  ASSERT_TRUE(reader.Open(input, {}).ok());
  std::map<std::string, Member> byName;
  // Members are looked up by name, which keeps the test free of the order in which bsdtar stored
  // them.
  for (const Member& m : reader.Members()) byName[m.name] = m;
  // Three files and two folders: naming "sub" on the command line brings in sub, sub/deeper and
  // the file in it.
  ASSERT_EQ(byName.size(), 5u);
  for (const char* folder : {"sub", "sub/deeper"}) {
    EXPECT_TRUE(byName[folder].isFolder) << folder;
    EXPECT_FALSE(byName[folder].listed) << folder;  // the list shows files only
    EXPECT_TRUE(byName[folder].extracted) << folder;
  }
  for (const char* file : {"a.txt", "empty.txt", "sub/deeper/c.txt"}) {
    const Member& m = byName[file];
    EXPECT_TRUE(m.listed && m.extracted && !m.isFolder && !m.encrypted) << file;
    // In a 7z archive the packed size belongs to a whole solid folder and not to one file, so the
    // reader reports zero for a member.
    EXPECT_EQ(m.packedSize, 0u) << file;
    EXPECT_EQ(m.mtime, kFixedTime) << file;
    EXPECT_EQ(m.listTime, wintime::UnixToLocalSystemTime(kFixedTime)) << file;
  }
  EXPECT_EQ(byName["a.txt"].size, 5u);
  EXPECT_EQ(byName["empty.txt"].size, 0u);
}

// Members asked in order read the solid folder's packed data once; backwards, again and again.
TEST(SevenZipArchiveTest, SolidFolderInOrderIsDecodedOnce) {
  TempDir dir;
  std::string names;
  for (int i = 0; i < 8; ++i) {
    std::string name = "f" + std::to_string(i);
    // Random bytes hardly compress, so the packed data is about as long as the 480000 bytes put in
    // and the count of bytes read shows how much was decoded. The seed is the file's number, so a
    // mix-up of members shows in the contents.
    test::WriteFile(dir / name, test::RandomBytes(60000, uint32_t(i)));
    names += " " + name;
  }
  const std::string bytes = Bsdtar7z(dir, "s.7z", "lzma1", names);
  for (bool forward : {true, false}) {
    CountingInput input(bytes);
    SevenZipArchive reader;
    ASSERT_TRUE(reader.Open(input, {}).ok());
    const size_t n = reader.Members().size();
    ASSERT_EQ(n, 8u);
    // Starts counting after Open, so that the reads of the header are left out.
    input.read = 0;
    for (size_t k = 0; k < n; ++k) {
      // Going backwards, k = 0 asks for member 7 and k = 7 for member 0.
      size_t i = forward ? k : n - 1 - k;
      io::StringSink sink;
      ASSERT_TRUE(reader.Extract(i, sink, {}).ok()) << i;
      EXPECT_TRUE(sink.bytes == test::RandomBytes(60000, uint32_t(i))) << i;
    }
    // In order, one pass over the packed data serves all eight members. Backwards, each member
    // needs a new start from the front of the folder: 8 + 7 + ... + 1 = 36 eighths, about 4.5
    // times the packed data, so a bound of 3 leaves room for reading less than that.
    if (forward)
      EXPECT_LE(input.read, bytes.size());
    else
      EXPECT_GT(input.read, 3 * bytes.size());
  }
}

// A wrong key gives garbage whatever the method under the encryption: it reads as a wrong
// password, never as a method this build does not read.
TEST(SevenZipArchiveTest, EncryptedMembersAskForTheRightPassword) {
  TempDir dir;
  test::WriteFile(dir / "bar.txt", "barr");
  // The header is left plain, so Open succeeds and lists the member without a password, and only
  // the data needs one. The two methods differ in what a wrong key meets: bzip2 can reject the
  // garbage by its format, while copy passes any bytes on and leaves the checksum to tell.
  test::RunPython(dir,
                  "import py7zr\n"
                  "for name, m in (('bzip2', py7zr.FILTER_BZIP2), ('copy', py7zr.FILTER_COPY)):\n"
                  "    z = py7zr.SevenZipFile(name + '.7z', 'w', password='12345678',\n"
                  "                           filters=[{'id': m}, {'id': py7zr.FILTER_CRYPTO_AES256_SHA256}])\n"
                  "    z.encoded_header_mode = False\n"
                  "    z.write('bar.txt')\n"
                  "    z.close()\n");
  struct Case {
    const char* password;
    StatusCode want;
  } cases[] = {
      {nullptr, StatusCode::kEncrypted}, {"1234567", StatusCode::kWrongPassword}, {"12345678", StatusCode::kOk}};
  for (const std::string& archive : {SharedFixture("7z/aes-data.7z"), dir / "bzip2.7z", dir / "copy.7z"}) {
    SCOPED_TRACE(archive);
    const std::string bytes = test::ReadFile(archive);
    io::MemoryInput input = io::MemoryInput::Over(bytes);
    for (const Case& c : cases) {
      // A new reader for each case, so that no password is carried over from the case before.
      SevenZipArchive reader;
      ASSERT_TRUE(reader.Open(input, {}).ok());
      ASSERT_EQ(reader.Members().size(), 1u);
      EXPECT_TRUE(reader.Members()[0].encrypted);
      if (c.password) reader.SetPassword(c.password);
      io::StringSink sink;
      EXPECT_EQ(reader.Extract(0, sink, {}).code(), c.want) << (c.password ? c.password : "none");
      // What a failed member streamed is thrown away by the caller.
      if (c.want == StatusCode::kOk) {
        // The file written above holds "barr", and the member of the shared fixture is four bytes
        // long too.
        EXPECT_EQ(sink.bytes.size(), 4u);
      }
    }
  }
}

// With the header itself encrypted, not even the member list can be read, so the password is asked
// for by Open and not by Extract. One reader goes through all three attempts: a failed Open must
// leave it fit to be given another password and opened again.
TEST(SevenZipArchiveTest, EncryptedHeaderOpensWithThePassword) {
  const std::string bytes = test::ReadFile(SharedFixture("7z/aes-header.7z"));
  io::MemoryInput input = io::MemoryInput::Over(bytes);
  SevenZipArchive reader;
  EXPECT_EQ(reader.Open(input, {}).code(), StatusCode::kEncrypted);
  reader.SetPassword("1234567");
  EXPECT_EQ(reader.Open(input, {}).code(), StatusCode::kWrongPassword);
  reader.SetPassword("12345678");
  ASSERT_TRUE(reader.Open(input, {}).ok());
  ASSERT_EQ(reader.Members().size(), 1u);
  io::StringSink sink;
  EXPECT_TRUE(reader.Extract(0, sink, {}).ok());
  EXPECT_EQ(sink.bytes.size(), 4u);
}

// An archive of nothing opens empty, sure of its type: listed as empty, extracted as nothing.
TEST(SevenZipArchiveTest, ArchiveWithoutFilesOpensEmpty) {
  TempDir dir;
  // bsdtar refuses to create an archive when given no names at all; reading the names from an
  // empty list gets round that.
  const std::string bytes = Bsdtar7z(dir, "e.7z", "lzma1", "-T /dev/null");
  io::MemoryInput input = io::MemoryInput::Over(bytes);
  SevenZipArchive reader;
  EXPECT_TRUE(reader.Open(input, {}).ok());
  EXPECT_TRUE(reader.Members().empty());
  EXPECT_TRUE(reader.SureOfItsType());
}

TEST(SevenZipArchiveTest, DamagedCopiesFailCleanly) {
  TempDir dir;
  // A long run followed by a short tail, and beside it random data, so that damage lands both in
  // well packed data and in data that hardly packs.
  test::WriteFile(dir / "a.txt", std::string(3000, 'a') + "tail");
  test::WriteFile(dir / "b.bin", test::RandomBytes(4000, 8));
  for (const char* method : {"lzma1", "bzip2", "store", "ppmd"}) {
    SCOPED_TRACE(method);
    test::ExpectReaderSurvivesDamage(MakeSevenZipReader,
                                     Bsdtar7z(dir, std::string(method) + ".7z", method, "a.txt b.bin"));
  }
  // BCJ2 joins several packed streams into one output, so this archive covers a folder with more
  // than the single chain of coders made above.
  test::ExpectReaderSurvivesDamage(MakeSevenZipReader, test::ReadFile(SharedFixture("7z/bcj2-lzma.7z")));
}

}  // namespace
}  // namespace kestrel::formats
