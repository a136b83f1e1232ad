/*
 * Checks the 7z writer from single header bytes up to whole jobs. Header tests compare encoded
 * numbers and headers with expected bytes, job tests cover how inputs are sorted and named, and
 * writer tests build real archives in a temporary folder and compare what readers return with the
 * name-to-bytes map that went in. Input goes from MakeTree through Compress to RunCompressJob, and
 * FolderChains then tells how the result was divided and coded. Failure tests keep a copy of the
 * archive's bytes and require the same bytes afterwards; some drive CSevenZipWriter directly, with
 * SetTarget and AddFile before WriteArchive.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "io/crc32.h"
#include "platform/message.h"
#include "sevenzip/engine/compress_job.h"
#include "sevenzip/engine/sevenzip_writer.h"
#include "tests/sevenzip_writer/writer_test_util.h"

using namespace kestrel;
using namespace kestrel::sevenzip;
using namespace kestrel::sevenzip::test;
using kestrel::test::TempDir;

namespace {

// Gives upper-case pairs with one space between them and none at the ends, so an expected run of
// bytes can be searched for as plain text. An empty vector gives an empty string.
std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : v) {
    if (!s.empty()) s += ' ';
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Records the messages a job shows.
struct MessageLog {
  std::vector<std::string> texts;
  MessageHandler previous;
  MessageLog() {
    // The handler captures this, so the log must stay where it was built. Returning IDOK answers
    // the message at once, and the job goes on without a user.
    previous = SetMessageHandler([this](const std::string& text, const std::string&, unsigned) {
      texts.push_back(text);
      return IDOK;
    });
  }
  // Puts the earlier handler back before texts goes away; otherwise a later message would be
  // written into a dead object.
  ~MessageLog() { SetMessageHandler(previous); }
};

// Writes `files` (name -> bytes) under `root` and returns their paths in name order.
std::vector<std::string> MakeTree(const std::string& root, const Contents& files) {
  std::vector<std::string> paths;
  for (const auto& [name, bytes] : files) {
    std::string path = root + "/" + name;
    // Cutting at the last slash gives the parent folder: "sub/b.bin" needs root/sub, while "a.txt"
    // needs just root. This is also what creates root itself.
    kestrel::test::Run("mkdir -p " + kestrel::test::Quote(path.substr(0, path.rfind('/'))));
    kestrel::test::WriteFile(path, bytes);
    paths.push_back(path);
  }
  return paths;
}

// Runs one job with the settings the tests vary. With no password the folders carry no AES coder.
// A lower bigThreshold lets small files take the path of big ones.
CompressJobResult Compress(const std::string& archive, const std::string& base, const std::vector<std::string>& files,
                           const std::string& password = "", uint64_t bigThreshold = kBigFileThreshold) {
  CompressJob job;
  job.archivePath = archive;
  job.baseFolder = base;
  job.files = files;
  job.password = password;
  job.bigThreshold = bigThreshold;
  return RunCompressJob(job, {});
}

// Describes each folder as its coders in stored order, a slash and its number of streams:
// "AES+LZMA+BCJ/1" is one encrypted program file. No password is set, so this also shows that the
// header can be read without one. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<std::string> FolderChains(const std::string& archive) {
  io::InputFile in;
  EXPECT_TRUE(in.Open(archive));
  CSevenZipReader reader(in);
  SevenZipDatabase db;
  EXPECT_TRUE(reader.ReadDatabase(db).ok());
  std::vector<std::string> chains;
  for (const auto& f : db.Folders) {
    std::string c;
    for (const auto& coder : f.Coders) {
      if (!c.empty()) c += "+";
      // An unknown method becomes "?", which makes the comparison fail visibly instead of dropping
      // the coder.
      c += coder.MethodId == kMethodAes ? "AES" : coder.MethodId == kMethodLzma ? "LZMA" : coder.MethodId == kMethodBcj ? "BCJ" : "?";
    }
    chains.push_back(c + "/" + std::to_string(f.NumUnpackStreams));
  }
  return chains;
}

}  // namespace

// The leading one bits of the first byte tell how many bytes follow, its remaining bits hold the
// top of the value, and the rest comes low byte first. So 16384 (0x4000) is C0 00 40. The pairs
// 127/128, 16383/16384 and 0x1FFFFF/0x200000 sit on both sides of a change in length, and the
// largest value takes all nine bytes.
TEST(SevenZipHeader, WriteNumberTable) {
  struct Case {
    uint64_t value;
    const char* bytes;
  } cases[] = {{0, "00"},          {127, "7F"},          {128, "80 80"},
               {16383, "BF FF"},   {16384, "C0 00 40"},  {143, "80 8F"},
               {0x1FFFFF, "DF FF FF"}, {0x200000, "E0 00 00 20"},
               {~0ull, "FF FF FF FF FF FF FF FF FF"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    WriteNumber(out, c.value);
    EXPECT_EQ(Hex(out), c.bytes) << c.value;
  }
}

TEST(SevenZipHeader, PlainHeaderOfOneEntryByteForByte) {
  TempDir dir;
  std::vector<std::string> files = MakeTree(dir / "src", {{"a.txt", "hello"}});
  const std::string archive = dir / "one.7z";
  ASSERT_EQ(Compress(archive, dir / "src", files).batchesWritten, 1);
  const std::string bytes = kestrel::test::ReadFile(archive);
  ASSERT_GT(bytes.size(), 32u);
  // Reads a little-endian number by starting at its highest byte. The cast matters where char is
  // signed: a byte above 7F would otherwise spread ones over the upper bits.
  auto u64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8)), "37 7A BC AF 27 1C 00 02");
  const uint64_t packed = u64(12), headerSize = u64(20);
  // The file must be exactly the 32-byte start block, the packed data and the header, with no gap
  // and nothing behind. The slice taken next relies on this.
  ASSERT_EQ(32 + packed + headerSize, bytes.size());
  std::vector<uint8_t> header(bytes.begin() + 32 + static_cast<long>(packed), bytes.end());

  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  std::vector<uint8_t> want = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09};
  // The packed size is taken from the archive, so the test does not depend on how well the encoder
  // squeezes five bytes. Its encoding comes from WriteNumber, which has its own test.
  WriteNumber(want, packed);
  for (uint8_t b : {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0x00, 0x00, 0x01, 0x00,
                    0x0C, 0x05, 0x00, 0x08, 0x0A, 0x01})
    want.push_back(b);
  // The checksum covers the unpacked bytes, not the packed ones, and is stored low byte first.
  const uint32_t crc = io::Crc32Of("hello", 5);
  for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  for (uint8_t b : {0x00, 0x00, 0x05, 0x01, 0x11, 0x0D, 0x00, 0x61, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x78, 0x00, 0x74,
                    0x00, 0x00, 0x00, 0x14, 0x0A, 0x01, 0x00})
    want.push_back(b);
  // The expected time comes from the file on disk, since it differs with each run. st_mtime counts
  // whole seconds, so no fraction is expected in the header.
  const uint64_t ft = wintime::UnixToFileTime(st.st_mtime);
  for (int i = 0; i < 8; ++i) want.push_back(static_cast<uint8_t>(ft >> (8 * i)));
  for (uint8_t b : {0x15, 0x06, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}) want.push_back(b);
  EXPECT_EQ(Hex(header), Hex(want));
  // Matching bytes show that the layout is the expected one; a reader from elsewhere shows that it
  // is also understood.
  EXPECT_EQ(ReadWithBsdtar(dir, archive), (Contents{{"a.txt", "hello"}}));
}

TEST(SevenZipHeader, SignatureAndFolderLayouts) {
  SevenZipWriteFolder pe;
  // No data is compressed here: the header is built from these numbers alone. 300 is 0x12C and
  // encodes as 81 2C. It appears twice in the expected bytes, since LZMA and BCJ both put out 300
  // bytes.
  pe.CodedSize = 100;
  pe.UnpackSize = 300;
  pe.FileCount = 1;
  pe.Coders = {{kMethodLzma, LzmaProperties(kProgramDictionary)}, {kMethodBcj, {}}};
  SevenZipEntry e;
  e.Name = "p.exe";
  std::vector<uint8_t> h = BuildPlainHeader(pe, e);
  EXPECT_NE(Hex(h).find("07 0B 01 00 02 23 03 01 01 05 5D 00 00 08 00 04 03 03 01 03 01 00 0C 81 2C 81 2C 00"),
            std::string::npos)
      << Hex(h);
  SevenZipWriteFolder secret = pe;
  // 112 is 100 rounded up to whole 16-byte AES blocks, and shows up as 70 in the pack sizes. The
  // coded size of 100 (64) becomes the output size of the AES coder, ahead of the two 81 2C.
  secret.PackedSize = 112;
  // Coders are listed in the order of unpacking, so AES goes to the front: decrypt, then
  // decompress, then undo the branch filter.
  secret.Coders.insert(secret.Coders.begin(), {kMethodAes, {0x52, 0x07, 1, 2, 3, 4, 5, 6, 7, 8}});
  h = BuildPlainHeader(secret, e);
  EXPECT_NE(Hex(h).find("01 09 70 00 07 0B 01 00 03 24 06 F1 07 01 0A 52 07 01 02 03 04 05 06 07 08 23 03 01 01 05 5D "
                        "00 00 08 00 04 03 03 01 03 01 00 02 01 0C 64 81 2C 81 2C 00"),
            std::string::npos)
      << Hex(h);
}

TEST(CompressJob, PeRuleAndBigFileBoundary) {
  TempDir dir;
  // Builds a file of 'x' with a little-endian offset at byte 60 and "PE" at that offset. It writes
  // no "MZ", so the cases expected to pass show that the rule does not ask for one. The size must
  // be at least 64 for the offset to fit.
  auto pe = [](size_t size, uint32_t offset) {
    std::string p(size, 'x');
    for (int i = 0; i < 4; ++i) p[60 + i] = static_cast<char>(offset >> (8 * i));
    // Both signature bytes must fit. With size 769 and offset 769 or 5000 nothing is written,
    // which leaves a pointer to no signature.
    if (offset + 2 <= size) {
      p[offset] = 'P';
      p[offset + 1] = 'E';
    }
    return p;
  };
  // 768 and 769 bytes fix the size limit: the same content counts as a program only above 768. In
  // "no-signature" the offset itself reads as 0x78787878, far behind the end.
  struct Case {
    const char* name;
    std::string bytes;
    bool isPe;
  } cases[] = {
      {"768", pe(768, 128), false},        {"769", pe(769, 128), true},
      {"offset-at-end", pe(769, 769), false}, {"offset-past-end", pe(769, 5000), false},
      {"no-signature", std::string(769, 'x'), false}, {"empty", "", false},
  };
  for (const Case& c : cases) {
    kestrel::test::WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(IsPeFile(dir / c.name), c.isPe) << c.name;
  }
  // A file that cannot be opened is simply not a program; the caller gets no separate error.
  EXPECT_FALSE(IsPeFile(dir / "missing"));

  // Sparse files: 50,000,000 bytes is not big, one more is, program or not.
  auto sparse = [&](const std::string& name, off_t size, bool program) {
    std::string path = dir / name;
    kestrel::test::WriteFile(path, program ? pe(800, 128) : "text");
    // Growing the file by truncate leaves a hole instead of writing data, so four files of 50 MB
    // take little room. The start stays as written, and pe-limit is still recognised as a program.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  std::vector<std::string> files = {sparse("plain-limit", 50000000, false), sparse("plain-big", 50000001, false),
                                    sparse("pe-limit", 50000000, true), sparse("pe-big", 50000001, true),
                                    dir / "769", dir / "768"};
  // Size is decided before type, so pe-big lands among the big files and not the programs. Each
  // list keeps the order of the input.
  CompressLists lists = ClassifyFiles(files);
  EXPECT_EQ(lists.plain, (std::vector<std::string>{dir / "plain-limit", dir / "768"}));
  EXPECT_EQ(lists.programs, (std::vector<std::string>{dir / "pe-limit", dir / "769"}));
  EXPECT_EQ(lists.big, (std::vector<std::string>{dir / "plain-big", dir / "pe-big"}));
  // The total spans all three lists: two files of 50,000,000 and two of 50,000,001 bytes make
  // 200,000,002, plus the two small ones.
  EXPECT_EQ(lists.totalBytes, 200000002u + 769 + 768);
}

TEST(CompressJob, EntryNamesStayRelative) {
  // The base goes only when it matches whole path parts, with or without a slash at its end.
  // Otherwise just the leading slash goes, which keeps the name relative.
  struct Case {
    const char* path;
    const char* base;
    const char* name;
  } cases[] = {
      {"/home/u/a/b/c.txt", "/home/u/a", "b/c.txt"},
      {"/home/u/a/b/c.txt", "/home/u/a/", "b/c.txt"},
      {"/home/u/ab/c.txt", "/home/u/a", "home/u/ab/c.txt"},   // a name merely starting like the base
      {"/data/x/a/y.txt", "/home/u/a", "data/x/a/y.txt"},      // outside the base: relative, not absolute
      {"/home/u/a/q/home/u/a/r.txt", "/home/u/a", "q/home/u/a/r.txt"},  // only the leading base goes
  };
  for (const Case& c : cases) EXPECT_EQ(MakeEntryName(c.path, c.base), c.name) << c.path;
}

// Several entries (encoded header), a folder tree, Korean names and an empty file.
TEST(SevenZipWriter, SeveralEntriesReadByEveryReader) {
  TempDir dir;
  const Contents files = {
      {"a.txt", kestrel::test::RandomBytes(3000, 1).substr(0, 100) + std::string(5000, 'a')},
      {"sub/b.bin", kestrel::test::RandomBytes(150000, 2)},
      {"sub/deeper/c.txt", std::string("repeated text ") + std::string(20000, 'c')},
      {"한글 이름.txt", "안녕하세요, 세계"},
      {"empty.txt", ""},
  };
  const std::string archive = dir / "several.7z";
  CompressJobResult r = Compress(archive, dir / "src", MakeTree(dir / "src", files));
  EXPECT_EQ(r.batchesWritten, 1);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(ReadWithBsdtar(dir, archive), files);
  EXPECT_EQ(ReadWithPy7zr(dir, archive), files);
  EXPECT_EQ(ReadWithOurReader(archive), files);
  // All five inputs share one folder. The empty file is counted too, as a stream of length zero.
  EXPECT_EQ(FolderChains(archive), (std::vector<std::string>{"LZMA/5"}));
}

// Plain files, program files and two big files become four folders in that order.
TEST(SevenZipWriter, MixedJobGivesFourFoldersInOrder) {
  TempDir dir;
  const Contents files = {
      {"1.txt", std::string(40000, 'x') + "end"},
      {"2.txt", kestrel::test::RandomBytes(2000, 3)},
      {"prog.exe", FakeProgram(60000, 4)},
      {"big1.dat", kestrel::test::RandomBytes(70000, 5) + std::string(70000, 'b')},
      {"big2.exe", FakeProgram(130000, 6)},
  };
  const std::string archive = dir / "mixed.7z";
  // A low threshold stands in for 50,000,000 bytes, whose boundary has its own test.
  CompressJobResult r = Compress(archive, dir / "src", MakeTree(dir / "src", files), "", 100000);
  EXPECT_EQ(r.batchesWritten, 4);
  // MakeTree hands over 1.txt, 2.txt, big1.dat, big2.exe, prog.exe, so this order comes from the
  // job: plain files together, then programs, then a folder for each big file. At a threshold of
  // 100,000 the files of 140,000 and 130,000 bytes are big and prog.exe with 60,000 is not. A big
  // program still gets BCJ.
  EXPECT_EQ(FolderChains(archive), (std::vector<std::string>{"LZMA/2", "LZMA+BCJ/1", "LZMA/1", "LZMA+BCJ/1"}));
  EXPECT_EQ(ReadWithBsdtar(dir, archive), files);
  EXPECT_EQ(ReadWithPy7zr(dir, archive), files);
  EXPECT_EQ(ReadWithOurReader(archive), files);
}

TEST(SevenZipWriter, PasswordArchivesAndFreshIvs) {
  TempDir dir;
  const Contents files = {{"doc.txt", std::string(30000, 'd') + "tail"}, {"tool.exe", FakeProgram(20000, 7)}};
  const std::string pw = "비밀 password";
  const std::string archive = dir / "secret.7z";
  CompressJobResult r = Compress(archive, dir / "src", MakeTree(dir / "src", files), pw);
  EXPECT_EQ(r.batchesWritten, 2);
  EXPECT_EQ(FolderChains(archive), (std::vector<std::string>{"AES+LZMA/1", "AES+LZMA+BCJ/1"}));
  EXPECT_EQ(ReadWithPy7zr(dir, archive, pw), files);
  EXPECT_EQ(ReadWithOurReader(archive, pw), files);
  // Without the password the data stay closed.
  std::string bytes = kestrel::test::ReadFile(archive);
  EXPECT_EQ(bytes.find(std::string(1000, 'd')), std::string::npos);

  // Every encrypted batch has its own IV.
  io::InputFile in;
  ASSERT_TRUE(in.Open(archive));
  CSevenZipReader reader(in);
  SevenZipDatabase db;
  ASSERT_TRUE(reader.ReadDatabase(db).ok());
  // Must be an ASSERT, since the next lines index both folders. Coders[0] is the AES coder, as the
  // chains above begin with it, and its properties carry the IV.
  ASSERT_EQ(db.Folders.size(), 2u);
  EXPECT_NE(db.Folders[0].Coders[0].Properties, db.Folders[1].Coders[0].Properties);
  EXPECT_EQ(db.Folders[0].Coders[0].Properties.size(), 10u);

  // A single entry with a password: plain header, py7zr reads it.
  const std::string single = dir / "single.7z";
  EXPECT_EQ(Compress(single, dir / "src", {dir / "src/doc.txt"}, pw).batchesWritten, 1);
  EXPECT_EQ(ReadWithPy7zr(dir, single, pw), (Contents{{"doc.txt", files.at("doc.txt")}}));
}

TEST(SevenZipWriter, AppendsToItsOwnArchives) {
  TempDir dir;
  const std::string archive = dir / "grow.7z";
  Contents all = {{"first.txt", std::string(10000, 'f')}};
  EXPECT_EQ(Compress(archive, dir / "s1", MakeTree(dir / "s1", all)).batchesWritten, 1);
  const Contents three = {{"b.txt", "bee"}, {"c/d.txt", std::string(3000, 'd')}, {"e.bin", kestrel::test::RandomBytes(5000, 8)}};
  EXPECT_EQ(Compress(archive, dir / "s2", MakeTree(dir / "s2", three)).batchesWritten, 1);
  // insert keeps an entry that is already there, so the names of the batches must differ for this
  // map to be the true union.
  all.insert(three.begin(), three.end());
  EXPECT_EQ(ReadWithBsdtar(dir, archive), all);
  // A short batch after a long one: the new header is shorter, and the file ends with it.
  const Contents one = {{"z", "z"}};
  EXPECT_EQ(Compress(archive, dir / "s3", MakeTree(dir / "s3", one)).batchesWritten, 1);
  all.insert(one.begin(), one.end());
  EXPECT_EQ(ReadWithBsdtar(dir, archive), all);
  EXPECT_EQ(ReadWithPy7zr(dir, archive), all);
  EXPECT_EQ(ReadWithOurReader(archive), all);
  // One folder per run, in the order of the runs: appending leaves the earlier folders as they
  // were and does not merge the new files into them.
  EXPECT_EQ(FolderChains(archive), (std::vector<std::string>{"LZMA/1", "LZMA/3", "LZMA/1"}));
  // Through a symbolic link: the archive it names grows and the link stays.
  const std::string link = dir / "link.7z";
  std::filesystem::create_symlink(archive, link);
  const Contents linked = {{"y", "why"}};
  EXPECT_EQ(Compress(link, dir / "s4", MakeTree(dir / "s4", linked)).batchesWritten, 1);
  all.insert(linked.begin(), linked.end());
  // Replacing the path given, rather than the file it leads to, would turn the link into a regular
  // file and leave the real archive without the new entry.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadWithOurReader(archive), all);
}

// An archive of this writer's and a big file to add to it.
class WriterFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Contents first = {{"one.txt", "one"}, {"two.txt", "two"}, {"three.txt", "three"}};
    // A failed ASSERT here keeps the test body from running against an archive that was never
    // made.
    ASSERT_EQ(Compress(archive, dir / "s1", MakeTree(dir / "s1", first)).batchesWritten, 1);
    before = kestrel::test::ReadFile(archive);
    more = MakeTree(dir / "s2", {{"big.bin", kestrel::test::RandomBytes(900000, 9)}});
  }
  // Must be declared before archive, whose initializer uses it; members are built in the order of
  // declaration.
  TempDir dir;
  const std::string archive = dir / "keep.7z";
  std::string before;
  std::vector<std::string> more;
};

TEST_F(WriterFailureTest, StopLeavesTheOriginalIntact) {
  // Stops the run once 300,000 bytes have gone by.
  uint64_t read = 0;
  // The callback gets the bytes since the last call, not a running total, and returning false
  // stops the run. The input holds 900,000 bytes, so the stop comes while the batch is being
  // written.
  CSevenZipWriter writer([&](uint64_t bytes) { return (read += bytes) < 300000; });
  writer.SetTarget(archive);
  ASSERT_TRUE(writer.AddFile(more[0], "big.bin"));
  EXPECT_EQ(writer.WriteArchive().code(), io::StatusCode::kStopped);
  EXPECT_EQ(kestrel::test::ReadFile(archive), before);
}

// An input that cannot be read in the middle of the batch (it became a folder meanwhile).
TEST_F(WriterFailureTest, UnreadableInputLeavesTheOriginalIntact) {
  kestrel::test::WriteFile(dir / "s1/gone.txt", "soon unreadable");
  CSevenZipWriter broken;
  broken.SetTarget(archive);
  // The big file goes first, so work on the batch is under way when the second input fails.
  ASSERT_TRUE(broken.AddFile(more[0], "big.bin"));
  ASSERT_TRUE(broken.AddFile(dir / "s1/gone.txt", "gone.txt"));
  // The swap must come after AddFile, which still has to find a readable file. On Linux a folder
  // can be opened for reading, but reading from it fails.
  ASSERT_EQ(::unlink((dir / "s1/gone.txt").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "s1/gone.txt").c_str(), 0755), 0);
  io::Status failed = broken.WriteArchive();
  EXPECT_EQ(failed.code(), io::StatusCode::kDamaged);
  EXPECT_EQ(failed.detail(), "cannot read an input file");
  EXPECT_EQ(kestrel::test::ReadFile(archive), before);
  // grep -c prints 0 but exits with an error when nothing matches, so the output is compared and
  // not the exit code.
  EXPECT_EQ(kestrel::test::Run("ls -A " + kestrel::test::Quote(dir.path()) + " | grep -c kestrel-part").out, "0\n");
}

TEST(SevenZipWriter, ForeignLayoutIsRefusedUntouched) {
  TempDir dir;
  MakeTree(dir / "t", {{"full.txt", "data"}, {"empty.txt", ""}});
  kestrel::test::Run("mkdir -p " + kestrel::test::Quote(dir / "t/folder"));
  struct Case {
    const char* name;
    // Each archive holds one ordinary file plus an empty file or a folder. The job must refuse to
    // add to either, with a single message and no byte changed.
    const char* members;
  } cases[] = {{"with-empty.7z", "full.txt empty.txt"}, {"with-folder.7z", "full.txt folder"}};
  for (const Case& c : cases) {
    const std::string archive = dir / c.name;
    // Changing into the folder first makes bsdtar store the names relative to it.
    auto made = kestrel::test::Run("cd " + kestrel::test::Quote(dir / "t") + " && bsdtar --format 7zip -cf " +
                                   kestrel::test::Quote(archive) + " " + c.members);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string before = kestrel::test::ReadFile(archive);
    MessageLog log;
    CompressJobResult r = Compress(archive, dir / "t", {dir / "t/full.txt"});
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_EQ(r.batchesWritten, 0) << c.name;
    EXPECT_EQ(log.texts, (std::vector<std::string>{kUnsupportedFormatText})) << c.name;
    EXPECT_EQ(kestrel::test::ReadFile(archive), before) << c.name;
  }
}

TEST(SevenZipWriter, FullDiskGivesAMessageAndNoDamage) {
  TempDir dir;
  const std::string mountPoint = dir / "small";
  kestrel::test::Run("mkdir -p " + kestrel::test::Quote(mountPoint));
  // Mounting needs rights that an ordinary user lacks, so the test is skipped there instead of
  // failing.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  struct Unmount {
    std::string path;
    // unmount is declared after dir and so is destroyed first: the mount is gone before the folder
    // around it is cleaned up. It also runs when an ASSERT leaves the test early, and MNT_DETACH
    // works even if a file is still open.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const std::string archive = mountPoint + "/full.7z";
  // The inputs lie outside the mount and use none of its room. Random data hardly shrinks, so the
  // archive takes about 300,000 of the 1,048,576 bytes. A copy with the new file needs some
  // 900,000 more, which cannot fit beside it.
  ASSERT_EQ(Compress(archive, dir / "s1", MakeTree(dir / "s1", {{"a.bin", kestrel::test::RandomBytes(300000, 1)}})).batchesWritten, 1);
  const std::string before = kestrel::test::ReadFile(archive);
  std::vector<std::string> more = MakeTree(dir / "s2", {{"b.bin", kestrel::test::RandomBytes(600000, 2)}});

  // The writer itself: the copy does not fit beside the archive.
  CSevenZipWriter writer;
  writer.SetTarget(archive);
  ASSERT_TRUE(writer.AddFile(more[0], "b.bin"));
  io::Status full = writer.WriteArchive();
  EXPECT_EQ(full.code(), io::StatusCode::kWriteFailed) << full.detail();
  EXPECT_TRUE(writer.DiskFull());
  EXPECT_EQ(kestrel::test::ReadFile(archive), before);

  // The job checks the room first and tells the user.
  MessageLog log;
  CompressJobResult r = Compress(archive, dir / "s2", more);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(log.texts, (std::vector<std::string>{kDiskFullText}));
  EXPECT_EQ(kestrel::test::ReadFile(archive), before);
  // Neither attempt may leave a partial copy behind; ls -A would list hidden names too.
  EXPECT_EQ(kestrel::test::Run("ls -A " + kestrel::test::Quote(mountPoint)).out, "full.7z\n");
}

TEST(CompressJob, EmptyListsAndLeftOutFiles) {
  TempDir dir;
  MessageLog log;
  CompressJobResult none = Compress(dir / "none.7z", dir.path(), {});
  EXPECT_EQ(none.batchesWritten, 0);
  EXPECT_FALSE(none.failed);
  // A job without files must not create an empty archive.
  EXPECT_NE(::access((dir / "none.7z").c_str(), F_OK), 0);

  // A file that vanished and a pipe (whose open would wait for a writer) are reported, the
  // others are written and listed without gaps.
  std::vector<std::string> files = MakeTree(dir / "s", {{"a.txt", "aaa"}, {"b.txt", "bbb"}});
  // The missing file goes between the two good ones, where a skipped entry could shift the names
  // against the data.
  files.insert(files.begin() + 1, dir / "s/missing.txt");
  ASSERT_EQ(::mkfifo((dir / "s/pipe").c_str(), 0600), 0);
  files.push_back(dir / "s/pipe");
  CompressJobResult r = Compress(dir / "some.7z", dir / "s", files);
  EXPECT_EQ(r.batchesWritten, 1);
  EXPECT_EQ(r.leftOut, (std::vector<std::string>{dir / "s/missing.txt", dir / "s/pipe"}));
  // One message names both files. The log has been running since the start, so this also shows
  // that the empty job said nothing.
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_NE(log.texts[0].find("missing.txt"), std::string::npos);
  EXPECT_NE(log.texts[0].find("pipe"), std::string::npos);
  EXPECT_EQ(ReadWithBsdtar(dir, dir / "some.7z"), (Contents{{"a.txt", "aaa"}, {"b.txt", "bbb"}}));
}
