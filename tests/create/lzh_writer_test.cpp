// The LZH writer, read back by lhasa (list, test, extract) and by our own reader; the method
// each kind of file gets, the header bytes, adds, stops and names that do not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "formats/lzh_archive.h"
#include "io/endian.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"
#include "tests/formats/oracle_fixtures.h"

#include "create/create_messages.h"

using namespace kestrel::test;
namespace create = kestrel::create;
namespace formats = kestrel::formats;
namespace fs = kestrel::fs;
namespace io = kestrel::io;

namespace {

std::string Args(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += " " + Quote(w);
  return out;
}

CommandResult Create(const std::string& archive, const std::string& base, const std::vector<std::string>& sources,
                     const std::string& extra = "") {
  return Kdrive("create " + Quote(archive) + " " + Quote(base) + Args(sources) + " --type lzh " + extra);
}

std::string Text(size_t size, uint32_t seed) {
  static const char* kWords[] = {"member ", "header ", "of ", "the ", "archive ", "window\n", "block ", "LZH "};
  std::string out;
  for (uint32_t x = seed; out.size() < size;) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 8];
  }
  out.resize(size);
  return out;
}

// A program file: "MZ", the offset of its "PE" header at 0x3C, then text that would pack well.
std::string PeFile(size_t size) {
  std::string f = "MZ" + Text(size - 2, 9);
  io::PutLe32(f.data() + 0x3C, 0x80);
  std::memcpy(f.data() + 0x80, "PE\0\0", 4);
  return f;
}

// lhasa must list exactly these members (it exits 0 even when it rejects a header and lists
// nothing), test every CRC and extract each to the bytes of its source.
void ExpectLhasaReads(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members,
                      const std::string& scratch) {
  std::vector<ListedMember> listed = LhasaList(archive);
  ASSERT_EQ(listed.size(), members.size()) << kestrel::test::Run("lhasa -v " + Quote(archive)).out;
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(listed[i].name, members[i].first);
    EXPECT_EQ(listed[i].size, members[i].second.size()) << members[i].first;
  }
  CommandResult t = kestrel::test::Run("lhasa t " + Quote(archive));
  EXPECT_EQ(t.exitCode, 0) << t.out;
  size_t tested = 0;
  for (size_t at = t.out.find("Tested"); at != std::string::npos; at = t.out.find("Tested", at + 1)) ++tested;
  EXPECT_EQ(tested, members.size()) << t.out;
  EXPECT_EQ(t.out.find("rror"), std::string::npos) << t.out;
  kestrel::test::Run("rm -rf " + Quote(scratch) + " && mkdir -p " + Quote(scratch));
  CommandResult x = kestrel::test::Run("lhasa xq " + Quote(archive), scratch);
  EXPECT_EQ(x.exitCode, 0) << x.out;
  for (const auto& [name, bytes] : members) EXPECT_TRUE(ReadFile(scratch + "/" + name) == bytes) << name;
}

// Our reader lists the same names ('\' between folders) and extracts the same bytes.
void ExpectOurReaderReads(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members) {
  io::InputFile in(archive);
  formats::CLzhArchive reader;
  ASSERT_TRUE(reader.Open(in, {}).ok());
  ASSERT_EQ(reader.Members().size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    std::string name = members[i].first;
    std::replace(name.begin(), name.end(), '/', '\\');
    EXPECT_EQ(reader.Members()[i].name, name);
    io::StringSink sink;
    io::Status st = reader.Extract(i, sink, {});
    EXPECT_TRUE(st.ok()) << name << ": " << st.detail();
    EXPECT_TRUE(sink.bytes == members[i].second) << name;
  }
}

TEST(LzhWriter, PeersAndOurReaderReadEveryKindOfFile) {
  TempDir dir;
  std::string base = dir / "src";
  kestrel::test::Run("mkdir -p " + Quote(base));
  kestrel::test::Run("zip -q " + Quote(dir / "real.zip") + " -j " + Quote(SourceDir() + "/CMakeLists.txt"));
  struct File {
    std::string name, bytes, method;
  };
  const std::vector<File> files = {
      {"a.txt", Text(51, 1), "-lh0-"},                 // shorter than 52 bytes: stored
      {"b.txt", Text(52, 2), "-lh5-"},
      {"renamed zip.txt", ReadFile(dir / "real.zip"), "-lh0-"},
      {"prog.exe", PeFile(4000), "-lh0-"},              // a program over 768 bytes
      {"small.exe", PeFile(700), "-lh5-"},             // too short to count as one
      {"empty", "", "-lh0-"},
      {"noise.bin", RandomBytes(150000, 4), "-lh0-"},  // does not pack: stored after all
      {"runs.bin", std::string(300000, '\0') + std::string(300000, 'x'), "-lh5-"},
      {"d1/d2/deep text.txt", Text(400000, 3), "-lh5-"},
      {"d1/spaces.txt", std::string(500, ' ') + Text(5000, 5), "-lh5-"},
  };
  std::vector<std::pair<std::string, std::string>> members;
  std::vector<std::string> sources;
  for (const File& f : files) {
    WriteFile(base + "/" + f.name, f.bytes);
    SetMtime(base + "/" + f.name, LocalTime(2021, 6, 15, 10, 20, 31));
    members.push_back({f.name, f.bytes});
    sources.push_back(base + "/" + f.name);
  }
  const std::string archive = dir / "all.lzh";
  CommandResult made = Create(archive, base, sources);
  ASSERT_EQ(made.exitCode, 0) << made.out;

  std::vector<ListedMember> listed = LhasaList(archive);
  ASSERT_EQ(listed.size(), files.size());
  uint64_t expectedSize = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(listed[i].method, files[i].method) << files[i].name;
    if (files[i].method == "-lh0-") {
      EXPECT_EQ(listed[i].packed, files[i].bytes.size()) << files[i].name;
    }
    expectedSize += 24 + files[i].name.size() + 1 + listed[i].packed;
  }
  // Headers and the data they announce, nothing else: each packed size is exact.
  EXPECT_EQ(fs::FileSize(archive).value_or(0), expectedSize);
  ExpectLhasaReads(archive, members, dir / "x");
  // DOS times hold even seconds.
  for (const File& f : files)
    EXPECT_EQ(fs::ModTime(dir / ("x/" + f.name)).value_or(0), LocalTime(2021, 6, 15, 10, 20, 30)) << f.name;
  ExpectOurReaderReads(archive, members);

  // The first member's header byte by byte: a.txt has name length 6 and header size 28, its
  // data starts at 30, and the sum covers the 28 bytes after the first two.
  std::string bytes = ReadFile(archive);
  EXPECT_EQ(uint8_t(bytes[0]), 28);
  EXPECT_EQ(bytes.substr(2, 5), "-lh0-");
  EXPECT_EQ(io::GetLe32(bytes.data() + 7), 51u);
  EXPECT_EQ(io::GetLe32(bytes.data() + 11), 51u);
  EXPECT_EQ(uint8_t(bytes[19]), 0x20);
  EXPECT_EQ(uint8_t(bytes[20]), 0);
  EXPECT_EQ(uint8_t(bytes[21]), 6);
  EXPECT_EQ(bytes.substr(22, 6), std::string("a.txt\0", 6));
  EXPECT_EQ(bytes.substr(30, 51), files[0].bytes);
  uint8_t sum = 0;
  for (size_t i = 2; i < 30; ++i) sum = uint8_t(sum + uint8_t(bytes[i]));
  EXPECT_EQ(uint8_t(bytes[1]), sum);
  EXPECT_EQ(kestrel::test::Run("ls -A " + Quote(dir.path())).out, "all.lzh\nreal.zip\nsrc\nx\n") << "no temporary file left";
}

TEST(LzhWriter, AddsToOurArchivesAndToOtherWriters) {
  TempDir dir;
  std::string base = dir / "src";
  std::vector<std::pair<std::string, std::string>> first = {{"one.txt", Text(3000, 1)}, {"two.bin", RandomBytes(900, 2)}},
                                                     added = {{"sub/three.txt", Text(70000, 3)}, {"four", "4444"}};
  for (const auto& [name, bytes] : first) WriteFile(base + "/" + name, bytes);
  for (const auto& [name, bytes] : added) WriteFile(base + "/" + name, bytes);
  std::vector<std::string> addedPaths = {base + "/sub/three.txt", base + "/four"};

  std::string ours = dir / "ours.lzh";
  ASSERT_EQ(Create(ours, base, {base + "/one.txt", base + "/two.bin"}).exitCode, 0);
  CommandResult r = Create(ours, base, addedPaths, "--add");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  auto all = first;
  all.insert(all.end(), added.begin(), added.end());
  ExpectLhasaReads(ours, all, dir / "x1");
  ExpectOurReaderReads(ours, all);

  // An archive of another writer, ending in its end mark: new members go where the mark was.
  std::string theirs = dir / "theirs.lzh";
  ASSERT_EQ(kestrel::test::Run("jlha a2o7 " + Quote(theirs) + " one.txt two.bin", base).exitCode, 0);
  r = Create(theirs, base, addedPaths, "--add");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ExpectLhasaReads(theirs, all, dir / "x2");

  // Not an LZH archive: refused, left as it was.
  std::string other = dir / "other.lzh";
  WriteFile(other, Text(5000, 7));
  r = Create(other, base, addedPaths, "--add");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(ReadFile(other) == Text(5000, 7));

  // Cut inside its last member's data (two.bin's 900 bytes, then the end mark): new members
  // would land inside that member and be lost, so the add is refused as damaged and the file
  // stays as it was.
  std::string cut = dir / "cut.lzh";
  ASSERT_EQ(kestrel::test::Run("jlha a " + Quote(cut) + " one.txt two.bin", base).exitCode, 0);
  const std::string whole = ReadFile(cut);
  for (size_t lost : {size_t(2), size_t(20), size_t(400)}) {
    SCOPED_TRACE(lost);
    WriteFile(cut, whole.substr(0, whole.size() - lost));
    r = Create(cut, base, addedPaths, "--add");
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(create::kUnreadableArchiveText), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(cut) == whole.substr(0, whole.size() - lost));
  }
  // Cut so deep that the last member's packed size passes the whole file: refused the same way.
  WriteFile(cut, ReadFile(theirs).substr(0, 200));
  r = Create(cut, base, addedPaths, "--add");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.out.find(create::kUnreadableArchiveText), std::string::npos) << r.out;
  EXPECT_TRUE(ReadFile(cut) == ReadFile(theirs).substr(0, 200));
}

TEST(LzhWriter, AStopLeavesOnlyWholeMembers) {
  TempDir dir;
  std::string base = dir / "src";
  WriteFile(base + "/small.txt", Text(5000, 1));
  WriteFile(base + "/big.txt", Text(6 << 20, 2));
  for (bool add : {false, true}) {
    SCOPED_TRACE(add ? "add" : "new");
    std::string archive = dir / "stop.lzh";
    if (add) {
      ASSERT_EQ(Create(archive, base, {base + "/small.txt"}).exitCode, 0);
    }
    const std::string before = add ? ReadFile(archive) : "";
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    dlg.m_nArchiveType = kTypeLzh;
    dlg.m_bNewArchive = !add;
    dlg.m_strBaseFolder = base;
    dlg.m_strArchivePath = archive;
    dlg.m_arrSources = {base + "/big.txt"};
    if (!add) dlg.m_arrSources.insert(dlg.m_arrSources.begin(), base + "/small.txt");
    // Stopped well inside the big file's packing.
    host.onProgress = [&](int percent) {
      if (percent >= 30) dlg.RequestStop();
    };
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Stopped);
    if (add) {
      EXPECT_TRUE(ReadFile(archive) == before) << "the cut member must go";
      ExpectLhasaReads(archive, {{"small.txt", Text(5000, 1)}}, dir / "x");
    } else {
      EXPECT_FALSE(fs::Exists(archive));
      EXPECT_EQ(kestrel::test::Run("ls -A " + Quote(dir.path())).out, "src\n") << "no temporary file left";
    }
  }
}

// A name that does not fit a level-0 header, or that code page 949 cannot hold, is left out and
// named; it is never stored with stand-ins ('?' would merge two such names into one).
TEST(LzhWriter, NamesTheHeaderOrTheCodePageCannotHoldAreLeftOutAndNamed) {
  TempDir dir;
  std::string base = dir / "src";
  const std::string fits = std::string(228, 'f') + ".txt", tooLong = std::string(229, 'l') + ".txt";
  const std::vector<std::pair<std::string, const char*>> refused = {
      {tooLong, create::kReasonNameTooLong},
      {"café.txt", create::kReasonName},
      {"\xF0\x9F\x98\x80.txt", create::kReasonName},
      {"\xF0\x9F\x8E\x89.txt", create::kReasonName},
  };
  WriteFile(base + "/" + fits, "fits\n");
  std::vector<std::string> sources;
  for (const auto& [name, reason] : refused) {
    WriteFile(base + "/" + name, name);
    sources.push_back(base + "/" + name);
  }
  sources.push_back(base + "/" + fits);
  std::string archive = dir / "names.lzh";
  CommandResult r = Create(archive, base, sources);
  EXPECT_NE(r.exitCode, 0);
  for (const auto& [name, reason] : refused)
    EXPECT_NE(r.out.find(base + "/" + name + " (" + reason + ")"), std::string::npos) << name << "\n" << r.out;
  ExpectLhasaReads(archive, {{fits, "fits\n"}}, dir / "x");
}

}  // namespace

TEST(LzhWriter, NamesGoInTheLegacyCodePageWithBackslashes) {
  TempDir dir;
  std::string base = dir / "src";
  const std::string name = "폴더/한글 이름.txt";
  WriteFile(base + "/" + name, Text(3000, 4));
  std::string archive = dir / "korean.lzh";
  ASSERT_EQ(Create(archive, base, {base + "/" + name}).exitCode, 0);
  const std::string stored = kestrel::cp::FromUtf8("폴더\\한글 이름.txt", 949);
  std::string bytes = ReadFile(archive);
  ASSERT_GT(bytes.size(), 22 + stored.size());
  EXPECT_EQ(uint8_t(bytes[21]), stored.size() + 1);
  EXPECT_EQ(bytes.substr(22, stored.size() + 1), stored + '\0');
  ExpectOurReaderReads(archive, {{name, Text(3000, 4)}});
}
