// The 7z reader and folder decoding against archives made by bsdtar and py7zr, the recorded
// fixtures and crafted headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "common/wintime.h"
#include "formats/sevenzip/sevenzip_extract.h"
#include "formats/sevenzip/sevenzip_reader.h"
#include "io/crc32.h"
#include "platform/fs.h"
#include "tests/codecs/oracle_util.h"

namespace kestrel::sevenzip {
namespace {

using kestrel::test::Quote;
using kestrel::test::RandomBytes;
using kestrel::test::ReadFile;

auto Sh = [](const std::string& cmd, const std::string& cwd) { return kestrel::test::Run(cmd, cwd); };
using kestrel::test::SharedFixture;
using kestrel::test::TempDir;
using kestrel::test::WriteFile;

constexpr int64_t kFixedTime = 1600000000;  // 2020-09-13 12:26:40 UTC

using io::StatusCode;

// Here data is whatever reached the sink, even when result is a failure. The wrong-password test
// relies on that to show that no byte came out.
struct Listed {
  SevenZipFileItem item;
  std::string data;
  io::Status result;
};

// Reads the database and every item (with the password, when one is given); keyed by name.
io::Status ReadArchive(const io::RandomAccessInput& in, std::map<std::string, Listed>& out,
                       const char* password = nullptr) {
  // A failure to read the database returns before out is touched. A failing item doesn't make the
  // function fail: its status is stored beside its data, so callers must check each Listed.result.
  CSevenZipReader reader(in);
  SevenZipDatabase db;
  io::Status r = reader.ReadDatabase(db);
  if (!r.ok()) return r;
  CSevenZipExtractor ex(in, db);
  // The password goes to the extractor and not to the reader, so this helper suits archives with
  // encrypted data. The test for an encrypted header sets up its own reader.
  if (password) ex.SetPassword(password);
  for (uint32_t i = 0; i < db.Files.size(); ++i) {
    io::StringSink sink;
    io::Status result = ex.ExtractItem(i, sink);
    out[db.Files[i].Name] = Listed{db.Files[i], sink.bytes, result};
  }
  return io::Ok();
}

// The map isn't cleared here, so a caller that reads twice into the same one has to clear it
// first.
io::Status ReadArchive(const std::string& path, std::map<std::string, Listed>& out, const char* password = nullptr) {
  io::InputFile in;
  if (!in.Open(path)) return io::Damaged("cannot open");
  return ReadArchive(in, out, password);
}

// The item's bytes, or nothing when it fails.
std::string Item(CSevenZipExtractor& ex, uint32_t index, io::Status* result = nullptr) {
  io::StringSink sink;
  io::Status r = ex.ExtractItem(index, sink);
  if (result) *result = r;
  return r.ok() ? sink.bytes : std::string();
}

// The tree every oracle archive is made from.
class SourceTree {
 public:
  // The files cover different cases: a tiny text, a long run ending in noise, pure noise, an empty
  // file, a name outside ASCII and a real executable for the x86 filter. The time is set after
  // writing, since writing the file would change it again.
  explicit SourceTree(const TempDir& dir) : root_(dir / "src") {
    files_["a.txt"] = "hello 7z\n";
    files_["sub/deeper/text.txt"] = std::string(200000, 'k') + RandomBytes(5000, 1);
    files_["sub/random.bin"] = RandomBytes(300000, 2);
    files_["empty.txt"] = "";
    files_["한글 이름.txt"] = "Korean name";
    files_["prog.bin"] = ReadFile("/usr/bin/ls");
    for (const auto& [name, data] : files_) {
      fs::CreateFolders(fs::ParentFolder(root_ + "/" + name));
      WriteFile(root_ + "/" + name, data);
      fs::SetModTime(root_ + "/" + name, kFixedTime);
    }
  }
  const std::string& root() const { return root_; }
  const std::map<std::string, std::string>& files() const { return files_; }

  // Every file is listed with its data, size, time and CRC; folders are folder entries.
  void ExpectMatches(const std::map<std::string, Listed>& listed, const std::string& prefix) const {
    // The loop proves that each listed file is an expected one; the count compared after it proves
    // that none is missing. Neither check is enough alone.
    size_t fileEntries = 0;
    for (const auto& [name, l] : listed) {
      if (l.item.IsDirectory) continue;
      ++fileEntries;
      // The prefix is cut off before the lookup: with "src/", the listed name "src/a.txt" is
      // looked up as "a.txt". An archive made from inside the tree passes an empty prefix.
      ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
      auto it = files_.find(name.substr(prefix.size()));
      ASSERT_NE(it, files_.end()) << name;
      EXPECT_TRUE(l.result.ok()) << name << ": " << l.result.detail();
      EXPECT_EQ(l.item.Size, it->second.size()) << name;
      EXPECT_TRUE(l.data == it->second) << name;
      EXPECT_EQ(wintime::FileTimeToUnix(l.item.MTime), kFixedTime) << name;
      // An empty file has no packed data, so the archive need not carry a CRC for it and none is
      // demanded.
      if (!it->second.empty()) {
        EXPECT_TRUE(l.item.CrcDefined) << name;
        EXPECT_EQ(l.item.Crc, io::Crc32Of(it->second.data(), it->second.size())) << name;
      }
    }
    EXPECT_EQ(fileEntries, files_.size());
    // This has to be an ASSERT, because at() on the next line throws when the folder isn't listed.
    ASSERT_TRUE(listed.count(prefix + "sub"));
    EXPECT_TRUE(listed.at(prefix + "sub").item.IsDirectory);
  }

 private:
  std::string root_;
  std::map<std::string, std::string> files_;
};

// One tree goes through each method in turn, so a mismatch under a single method points to its
// decoder and not to the header reading. The -C option keeps the names relative to the root, hence
// the empty prefix.
TEST(SevenZipOracleTest, BsdtarArchivesOfEveryMethodReadByteExact) {
  TempDir dir;
  SourceTree tree(dir);
  for (const char* method : {"store", "lzma1", "bzip2", "ppmd"}) {
    std::string archive = dir / (std::string(method) + ".7z");
    auto r = Sh("bsdtar --format 7zip --options 7zip:compression=" + std::string(method) + " -cf " +
                     Quote(archive) + " -C " + Quote(tree.root()) + " a.txt sub empty.txt '한글 이름.txt' prog.bin",
                 dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::map<std::string, Listed> listed;
    ASSERT_TRUE(ReadArchive(archive, listed).ok()) << method;
    SCOPED_TRACE(method);
    tree.ExpectMatches(listed, "");
  }
}

// Turning encoded_header_mode off makes py7zr leave the header unpacked, so the only coders met
// are those of the file data. The tree is stored under the name src, which is why the match strips
// "src/".
TEST(SevenZipOracleTest, Py7zrLzma1ArchivesWithAndWithoutX86Filter) {
  TempDir dir;
  SourceTree tree(dir);
  test::RunPython(dir,
                  "import py7zr, lzma\n"
                  "for name, f in (('plain', [{'id': lzma.FILTER_LZMA1}]),\n"
                  "                ('x86', [{'id': lzma.FILTER_X86}, {'id': lzma.FILTER_LZMA1}])):\n"
                  "    z = py7zr.SevenZipFile(name + '.7z', 'w', filters=f)\n"
                  "    z.encoded_header_mode = False\n"
                  "    z.writeall('src', 'src')\n"
                  "    z.close()\n");
  for (const char* name : {"plain", "x86"}) {
    std::map<std::string, Listed> listed;
    ASSERT_TRUE(ReadArchive(dir / (std::string(name) + ".7z"), listed).ok()) << name;
    SCOPED_TRACE(name);
    tree.ExpectMatches(listed, "src/");
  }
}

// The first decoded program becomes the reference for the others, so the four coder chains must
// agree byte for byte without a separate copy of the program. The fixed size keeps them from
// agreeing on a wrong length.
TEST(SevenZipFixtureTest, OneProgramPackedFourWaysWithBcjAndBcj2) {
  std::string program;
  for (const char* name : {"bcj-lzma.7z", "bcj2-copy.7z", "bcj2-copy-lzma.7z", "bcj2-lzma.7z"}) {
    std::map<std::string, Listed> listed;
    ASSERT_TRUE(ReadArchive(SharedFixture(std::string("7z/") + name), listed).ok()) << name;
    ASSERT_EQ(listed.size(), 1u);
    const Listed& l = listed.at("x86exe");
    EXPECT_TRUE(l.result.ok()) << name;
    EXPECT_EQ(l.data.size(), 27328u) << name;
    if (program.empty()) program = l.data;
    EXPECT_TRUE(l.data == program) << name;
  }
}

// Reading the database doesn't need the data's decoder: name and size come from the header, and
// the unsupported method shows only when the item is extracted. A listing can therefore succeed
// for an archive that can't be unpacked.
TEST(SevenZipFixtureTest, Lzma2IsListedButNotDecoded) {
  std::map<std::string, Listed> listed;
  ASSERT_TRUE(ReadArchive(SharedFixture("7z/lzma2.7z"), listed).ok());
  EXPECT_EQ(listed.at("file1").item.Size, 2844u);
  EXPECT_EQ(listed.at("file1").result.code(), StatusCode::kUnsupported);
}

TEST(SevenZipFixtureTest, PpmdFixtureDecodes) {
  std::map<std::string, Listed> listed;
  ASSERT_TRUE(ReadArchive(SharedFixture("7z/ppmd.7z"), listed).ok());
  EXPECT_TRUE(listed.at("ppmd_test.txt").result.ok());
  EXPECT_EQ(listed.at("ppmd_test.txt").data.size(), 102400u);
}

// Only a failure to open the file or read the database counts here, because ReadArchive doesn't
// turn a failed item into its own result.
TEST(SevenZipFixtureTest, MalformedFixturesFail) {
  for (const char* name : {"malformed-1.7z", "malformed-2.7z"}) {
    std::map<std::string, Listed> listed;
    EXPECT_FALSE(ReadArchive(SharedFixture(std::string("7z/") + name), listed).ok()) << name;
  }
}

// The database reads fine in all three rounds, since only the data is encrypted. The outcome
// differs per item: the right password gives 4 bytes, a wrong one shows up as a data fault with
// nothing written, and no password at all is reported as kEncrypted.
TEST(SevenZipFixtureTest, EncryptedDataNeedsTheRightPassword) {
  std::map<std::string, Listed> listed;
  ASSERT_TRUE(ReadArchive(SharedFixture("7z/aes-data.7z"), listed, "12345678").ok());
  EXPECT_TRUE(listed.at("bar.txt").result.ok());
  EXPECT_EQ(listed.at("bar.txt").data.size(), 4u);

  listed.clear();
  ASSERT_TRUE(ReadArchive(SharedFixture("7z/aes-data.7z"), listed, "1234567").ok());
  EXPECT_TRUE(listed.at("bar.txt").result.IsDataFault());
  EXPECT_TRUE(listed.at("bar.txt").data.empty());

  listed.clear();
  ASSERT_TRUE(ReadArchive(SharedFixture("7z/aes-data.7z"), listed).ok());
  EXPECT_EQ(listed.at("bar.txt").result.code(), StatusCode::kEncrypted);
}

// With the header itself encrypted, the failure moves from the item to ReadDatabase, and a wrong
// password has its own code there instead of a data fault. The same db is passed to each reader in
// turn, so it must still be empty after each refusal.
TEST(SevenZipFixtureTest, EncryptedHeaderNeedsThePassword) {
  io::InputFile in;
  ASSERT_TRUE(in.Open(SharedFixture("7z/aes-header.7z")));
  SevenZipDatabase db;
  CSevenZipReader without(in);
  EXPECT_EQ(without.ReadDatabase(db).code(), StatusCode::kEncrypted);
  EXPECT_TRUE(without.HeaderEncrypted());
  EXPECT_TRUE(db.Files.empty());

  CSevenZipReader wrong(in);
  wrong.SetPassword("1234567");
  EXPECT_EQ(wrong.ReadDatabase(db).code(), StatusCode::kWrongPassword);
  EXPECT_TRUE(db.Files.empty());

  CSevenZipReader right(in);
  right.SetPassword("12345678");
  ASSERT_TRUE(right.ReadDatabase(db).ok());
  ASSERT_EQ(db.Files.size(), 1u);
  EXPECT_EQ(db.Files[0].Name, "bar.txt");
  CSevenZipExtractor ex(in, db);
  // The extractor is given the password again: it is built from the input and the database, not
  // from the reader that was told it.
  ex.SetPassword("12345678");
  EXPECT_EQ(Item(ex, 0).size(), 4u);
}

// One solid LZMA folder of several items, the larger ones above a low threshold.
class SolidFolderTest : public ::testing::Test {
 protected:
  // The decode counts in the test hold only for a single solid folder with several items, so both
  // are asserted here. items_ keeps database indexes, in order, of the entries that have a stream;
  // the folder entry for sub has none and is left out.
  void SetUp() override {
    SourceTree tree(dir_);
    archive_ = dir_ / "solid.7z";
    ASSERT_EQ(Sh("bsdtar --format 7zip --options 7zip:compression=lzma1 -cf " + Quote(archive_) + " -C " +
                     Quote(tree.root()) + " a.txt sub prog.bin",
                 dir_.path())
                  .exitCode,
              0);
    ASSERT_TRUE(in_.Open(archive_));
    ASSERT_TRUE(CSevenZipReader(in_).ReadDatabase(db_).ok());
    ASSERT_EQ(db_.Folders.size(), 1u);
    for (uint32_t i = 0; i < db_.Files.size(); ++i)
      if (db_.Files[i].HasStream) items_.push_back(i);
    ASSERT_GE(items_.size(), 3u);
  }
  // Members are destroyed in reverse order, so the open input goes before the temporary folder
  // that holds its file.
  TempDir dir_;
  std::string archive_;
  io::InputFile in_;
  SevenZipDatabase db_;
  std::vector<uint32_t> items_;
};

// Items of a solid folder lie one after another in a single decoded stream. Asking for them in
// order lets the extractor carry on where the last item ended, so the count stays at 1 however
// many items are read.
TEST_F(SolidFolderTest, ConsecutiveItemsDecodeTheFolderOnce) {
  CSevenZipExtractor ex(in_, db_);
  for (uint32_t i : items_) {
    io::Status r;
    EXPECT_EQ(Item(ex, i, &r).size(), db_.Files[i].Size);
    ASSERT_TRUE(r.ok()) << r.detail();
  }
  EXPECT_EQ(ex.FolderDecodeCount(), 1u);
  // Going back starts the folder again.
  EXPECT_EQ(Item(ex, items_.front()).size(), db_.Files[items_.front()].Size);
  // The first item lies before the point already decoded, and a decoder can't run backwards, so
  // the folder is decoded again from its start and the count goes from 1 to 2.
  EXPECT_EQ(ex.FolderDecodeCount(), 2u);
}

// A stored archive whose big item is damaged: the bytes go out before the CRC shows the failure,
// so the safe output file is abandoned and nothing is left.
TEST(SevenZipExtractTest, DamagedItemFailsAfterStreamingAndLeavesNoFile) {
  TempDir dir;
  std::string big = RandomBytes(500000, 5);
  WriteFile(dir / "big.bin", big);
  ASSERT_EQ(Sh("bsdtar --format 7zip --options 7zip:compression=store -cf s.7z big.bin", dir.path()).exitCode, 0);
  std::string bytes = ReadFile(dir / "s.7z");
  // Stored data appears unchanged in the archive, so a 64-byte sample of the random content finds
  // its place. The byte flipped below is then number 1010 of the file, 1000 plus 10.
  size_t at = bytes.find(big.substr(1000, 64));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 10] ^= 0x55;
  io::MemoryInput in(bytes);
  SevenZipDatabase db;
  ASSERT_TRUE(CSevenZipReader(in).ReadDatabase(db).ok());
  CSevenZipExtractor ex(in, db);
  fs::SafeOutputFile out(dir / "big.out");
  EXPECT_EQ(ex.ExtractItem(0, out).code(), StatusCode::kDamaged);
  // This proves the order of events: output had already been written when the CRC failed. A caller
  // therefore can't treat written bytes as a sign of success and has to abandon the file.
  EXPECT_GT(out.BytesWritten(), 0u);
  out.Abandon();
  EXPECT_FALSE(fs::Exists(dir / "big.out"));
}

TEST(SevenZipExtractTest, StopRequestEndsDecoding) {
  TempDir dir;
  WriteFile(dir / "f", RandomBytes(200000, 3));
  ASSERT_EQ(Sh("bsdtar --format 7zip --options 7zip:compression=lzma1 -cf s.7z f", dir.path()).exitCode, 0);
  io::InputFile in;
  ASSERT_TRUE(in.Open(dir / "s.7z"));
  SevenZipDatabase db;
  ASSERT_TRUE(CSevenZipReader(in).ReadDatabase(db).ok());
  CSevenZipExtractor ex(in, db);
  io::StringSink sink;
  // A callback that returns false asks for a stop. The sink is used again below without being
  // cleared, so the final size of exactly 200000 also shows that the stopped call left nothing in
  // it.
  EXPECT_EQ(ex.ExtractItem(0, sink, [](uint64_t) { return false; }).code(), StatusCode::kStopped);
  EXPECT_TRUE(sink.bytes.empty());
  // A stop is not damage: the item comes out when asked again.
  EXPECT_TRUE(ex.ExtractItem(0, sink).ok());
  EXPECT_EQ(sink.bytes.size(), 200000u);
}

// --- crafted headers ---

void PutNumber(std::vector<uint8_t>& v, uint64_t n) {
  // Always the 9-byte form: simple and valid.
  v.push_back(0xFF);
  // The low byte goes first: 1 << 26 becomes FF, then 00 00 00 04 00 00 00 00.
  for (int i = 0; i < 8; ++i) v.push_back(uint8_t(n >> (8 * i)));
}

// Writes the lowest bytes of x, low byte first: PutLe(v, 3, 8) gives 03 and seven zeros. Anything
// above the given width is dropped.
void PutLe(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Signature header + packed data + header, with both CRCs right.
std::vector<uint8_t> MakeArchive(const std::vector<uint8_t>& header, const std::vector<uint8_t>& packed = {}) {
  // The result has 8 bytes of signature and version, a 4-byte CRC, then the 20-byte tail of header
  // offset, header size and header CRC. Packed data therefore starts at byte 32. The offset counts
  // from there and equals the packed size, because the header follows the packed data directly.
  std::vector<uint8_t> a = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  std::vector<uint8_t> tail;
  PutLe(tail, packed.size(), 8);
  PutLe(tail, header.size(), 8);
  PutLe(tail, io::Crc32Of(header.data(), header.size()), 4);
  // The tail must be complete before this line, since its CRC covers the header's CRC as well as
  // the offset and size. Callers get an archive whose checksums pass, so a rejection comes from
  // what the header says.
  PutLe(a, io::Crc32Of(tail.data(), tail.size()), 4);
  a.insert(a.end(), tail.begin(), tail.end());
  a.insert(a.end(), packed.begin(), packed.end());
  a.insert(a.end(), header.begin(), header.end());
  return a;
}

// The code of reading the database: ok, damaged (or truncated: data faults read as damaged here)
// or unsupported.
StatusCode ReadDb(const std::vector<uint8_t>& archive, SevenZipDatabase* out = nullptr) {
  io::MemoryInput in(archive);
  SevenZipDatabase db;
  io::Status r = CSevenZipReader(in).ReadDatabase(db);
  // The database is copied out on failure too, which lets the cases check that a refused archive
  // leaves no files in it.
  if (out) *out = db;
  return r.IsDataFault() ? StatusCode::kDamaged : r.code();
}

// One stored file "a" of 3 bytes: a valid header that the cases below damage.
std::vector<uint8_t> OneFileHeader(bool externalNames = false, std::vector<uint8_t> name = {'a', 0, 0, 0}) {
  // A name is given as UTF-16 in little-endian bytes, with its two-byte terminator included; the
  // default is the letter a and that terminator.
  std::vector<uint8_t> h = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x03, 0x00,  // pack info: 1 stream of 3
                            0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00,        // one folder: Copy
                            0x0C, 0x03, 0x00, 0x00,                          // unpack size 3
                            0x05, 0x01, 0x11};
  // The length counts the flag byte written next as well as the name, so the default four bytes
  // give 5. It is written as a single byte, which is enough for the short names used here.
  h.push_back(uint8_t(name.size() + 1));
  h.push_back(externalNames ? 1 : 0);
  h.insert(h.end(), name.begin(), name.end());
  h.push_back(0x00);
  h.push_back(0x00);
  return h;
}

TEST(SevenZipCorruptionTest, CraftedHeaders) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  SevenZipDatabase db;
  // The undamaged header has to read correctly first. Otherwise the cases expecting a failure
  // could pass for a reason that has nothing to do with their damage.
  ASSERT_EQ(ReadDb(MakeArchive(OneFileHeader(), abc), &db), StatusCode::kOk);
  ASSERT_EQ(db.Files.size(), 1u);
  EXPECT_EQ(db.Files[0].Name, "a");
  EXPECT_EQ(db.Files[0].Size, 3u);
  EXPECT_FALSE(db.Files[0].MTimeDefined);

  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    StatusCode want;
  };
  const StatusCode ok = StatusCode::kOk, bad = StatusCode::kDamaged, unsupported = StatusCode::kUnsupported;
  std::vector<Case> cases;
  auto good = MakeArchive(OneFileHeader(), abc);
  // Flips bits in a copy and repairs no checksum, so good stays intact for the next case. Since x
  // is a mask, patched(2, 1) turns 0xBC into 0xBD.
  auto patched = [&](size_t at, uint8_t x) {
    auto a = good;
    a[at] ^= x;
    return a;
  };
  cases.push_back({"signature", patched(2, 1), bad});
  cases.push_back({"version bytes do not matter", patched(6, 0x33), ok});
  // These bytes belong to the header offset, the header size and, twice, the header CRC. All lie
  // in the 20 bytes covered by the start header's own CRC, so that check must catch each of them.
  for (size_t at : {12, 20, 28, 31}) cases.push_back({"start header byte", patched(at, 4), bad});
  // The third byte from the end is the last byte of the name's terminator. The start header is
  // still right, so this is left to the header's CRC.
  cases.push_back({"header byte (header CRC)", patched(good.size() - 3, 0x40), bad});
  cases.push_back({"first id neither header nor encoded header", MakeArchive({0x04, 0x00}), bad});
  cases.push_back({"additional streams", MakeArchive({0x01, 0x03, 0x00}), bad});
  cases.push_back({"names stored outside", MakeArchive(OneFileHeader(true), abc), bad});
  // The unit 0xD800 opens a pair, but the letter a follows instead of a second half. The last of
  // the three surrogate cases holds 0xD83D and 0xDE00, a proper pair, and must be accepted.
  cases.push_back({"unpaired surrogate", MakeArchive(OneFileHeader(false, {0x00, 0xD8, 'a', 0, 0, 0}), abc), bad});
  cases.push_back({"low surrogate alone", MakeArchive(OneFileHeader(false, {0x00, 0xDC, 0, 0}), abc), bad});
  cases.push_back({"surrogate pair", MakeArchive(OneFileHeader(false, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}), abc), ok});
  {
    std::vector<uint8_t> h = {0x01, 0x04, 0x07, 0x0B, 0x01, 0x00};
    // Too many coders is expected as unsupported, not as damaged, unlike the oversized file counts
    // below.
    PutNumber(h, 1u << 26);  // coders in a folder
    cases.push_back({"enormous coder count", MakeArchive(h), unsupported});
  }
  {
    std::vector<uint8_t> h = {0x01, 0x05};
    PutNumber(h, (1u << 26) - 1);  // files, with nothing to back them
    h.push_back(0x00);
    cases.push_back({"file count beyond the header", MakeArchive(h), bad});
  }
  {
    // Two stored folders claiming 2^26 - 1 files each, with no sizes to back them.
    std::vector<uint8_t> h = {0x01, 0x04, 0x06, 0x00, 0x02, 0x09, 0x01, 0x01, 0x00, 0x07, 0x0B, 0x02, 0x00,
                              0x01, 0x00, 0x01, 0x00, 0x0C, 0x01, 0x01, 0x00, 0x08, 0x0D};
    // The two packed bytes passed to MakeArchive back the two one-byte folders, so the streams
    // exist and the file counts are what the header can't support.
    PutNumber(h, (1u << 26) - 1);
    PutNumber(h, (1u << 26) - 1);
    h.insert(h.end(), {0x09, 0x01, 0x00, 0x00, 0x00});
    cases.push_back({"file counts per folder beyond the header", MakeArchive(h, {'x', 'y'}), bad});
  }
  {
    std::vector<uint8_t> h = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09};
    PutNumber(h, uint64_t(1) << 40);  // a packed stream far past the end of the file
    h.insert(h.end(), {0x00, 0x00});
    cases.push_back({"packed stream past the end", MakeArchive(h), bad});
  }
  {
    // An encoded header describing two folders.
    std::vector<uint8_t> h = {0x17, 0x06, 0x00, 0x02, 0x09, 0x01, 0x01, 0x00, 0x07, 0x0B, 0x02, 0x00,
                              0x01, 0x00, 0x01, 0x00, 0x0C, 0x01, 0x01, 0x00, 0x00};
    cases.push_back({"encoded header with two folders", MakeArchive(h, {0x01, 0x00}), bad});
  }
  {
    // An encoded header whose Copy folder is the header itself: it would decode to itself forever.
    std::vector<uint8_t> h = {0x17, 0x06, 0x00, 0x01, 0x09, 0x00, 0x00, 0x07, 0x0B, 0x01,
                              0x00, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00};
    // The header has 17 bytes, so both fields become 17. No packed data is passed, so the header
    // sits at byte 32, exactly where the folder's data is said to start. Setting the two bytes
    // doesn't change the length, and MakeArchive computes the CRCs afterwards.
    h[5] = uint8_t(h.size());   // packed size = the header's size
    h[14] = uint8_t(h.size());  // unpack size likewise
    cases.push_back({"encoded header that decodes to itself", MakeArchive(h), bad});
  }
  {
    std::vector<uint8_t> empty = MakeArchive({});
    // NextHeaderSize 0: rebuild the start header so only its CRC is right.
    cases.push_back({"empty next header", empty, ok});
  }
  for (const auto& c : cases) {
    SevenZipDatabase out;
    EXPECT_EQ(ReadDb(c.archive, &out), c.want) << c.what;
    // A refusal must be complete: files parsed before the error was found may not remain in the
    // database.
    if (c.want != StatusCode::kOk) {
      EXPECT_TRUE(out.Files.empty()) << c.what;
    }
  }
}

// Lets a test change the plain header of an archive; both CRCs are made right again.
std::vector<uint8_t> RewriteHeader(const std::string& archive, const std::function<void(std::vector<uint8_t>&)>& change) {
  std::vector<uint8_t> a = test::Bytes(archive);
  uint64_t offset = 0, size = 0;
  // Both numbers are read from their top byte down, the reverse of PutLe: bytes 10 00 00 00 00 00
  // 00 00 give 16. The offset starts at byte 12 and the size at byte 20.
  for (int i = 7; i >= 0; --i) offset = offset << 8 | a[12 + i], size = size << 8 | a[20 + i];
  std::vector<uint8_t> header(a.begin() + long(32 + offset), a.begin() + long(32 + offset + size));
  change(header);
  // Everything between the start header and the old header is kept as packed data. The new header
  // lands at the same offset as before, so the stream positions written in it still hold, even if
  // change alters its length.
  std::vector<uint8_t> packed(a.begin() + 32, a.begin() + long(32 + offset));
  return MakeArchive(header, packed);
}

TEST(SevenZipCorruptionTest, DamagedCoderSettingsFailCleanly) {
  std::string aes = ReadFile(SharedFixture("7z/aes-data.7z"));
  // In each row from and to have the same length, so a patch changes values without moving the
  // bytes after them. The unchanged row shows that rebuilding the archive does no harm by itself.
  struct Case {
    const char* what;
    std::vector<uint8_t> from, to;
    StatusCode want;  // data faults read as damaged
  } cases[] = {
      {"unchanged", {0x09, 0x10}, {0x09, 0x10}, StatusCode::kOk},
      {"encrypted size not a multiple of 16", {0x09, 0x10}, {0x09, 0x0F}, StatusCode::kDamaged},
      {"encrypted size of nothing", {0x09, 0x10}, {0x09, 0x00}, StatusCode::kDamaged},
      {"key rounds beyond the limit", {0x0A, 0x53, 0x07}, {0x0A, 0x7F, 0x07}, StatusCode::kUnsupported},
      {"LZMA property byte above 224", {0x05, 0x5D}, {0x05, 0xE1}, StatusCode::kDamaged},
      {"unknown method", {0x23, 0x03, 0x01, 0x01}, {0x23, 0x03, 0x01, 0x09}, StatusCode::kUnsupported},
      {"coder record cut short", {0x23, 0x03, 0x01, 0x01}, {0x21, 0x03, 0x01, 0x01}, StatusCode::kDamaged},
  };
  for (const auto& c : cases) {
    auto archive = RewriteHeader(aes, [&](std::vector<uint8_t>& h) {
      // The first match is the one patched, so from has to be long enough to hit the intended
      // field. The ASSERT leaves only the lambda; the archive is then rebuilt with its header
      // unchanged.
      auto at = std::search(h.begin(), h.end(), c.from.begin(), c.from.end());
      ASSERT_NE(at, h.end()) << c.what;
      std::copy(c.to.begin(), c.to.end(), at);
    });
    io::MemoryInput in(archive);
    SevenZipDatabase db;
    io::Status r = CSevenZipReader(in).ReadDatabase(db);
    // Some settings are refused while the database is read and others only when the item is
    // decoded. r ends up holding the status of whichever step failed, so a row needn't say which
    // one it is.
    if (r.ok()) {
      ASSERT_EQ(db.Files.size(), 1u) << c.what;
      CSevenZipExtractor ex(in, db);
      ex.SetPassword("12345678");
      Item(ex, 0, &r);
    }
    EXPECT_EQ(r.IsDataFault() ? StatusCode::kDamaged : r.code(), c.want) << c.what << ": " << r.detail();
  }
}

}  // namespace
}  // namespace kestrel::sevenzip
