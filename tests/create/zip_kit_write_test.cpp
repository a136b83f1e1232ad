// The ZIP kit's write side: chunked progress, stops inside the library's write, damaged archives.
#include <gtest/gtest.h>

#include "formats/backends/zip_kit.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"
#include "tests/support/damage.h"

using namespace kestrel::test;

TEST(ZipKitWrite, ReadsEachFileInChunksOf65535BytesAndReportsEach) {
  TempDir dir;
  WriteFile(dir / "big.bin", RandomBytes(200000, 3));
  WriteFile(dir / "small.txt", "small");
  CZipWriter zip;
  zip.Open(dir / "out.zip", CZipWriter::create, 949);
  zip.AddNewFile(dir / "big.bin", "big.bin", -1);
  zip.AddNewFile(dir / "small.txt", "small.txt", -1);
  std::vector<size_t> begun;
  std::vector<uint64_t> chunks;
  CZipWriteCallbacks cb;
  cb.beginFile = [&](size_t f) {
    begun.push_back(f);
    return true;
  };
  cb.progress = [&](uint64_t n) {
    chunks.push_back(n);
    return true;
  };
  ASSERT_EQ(zip.Close(cb).code, CZipWriteResult::kDone);
  EXPECT_EQ(begun, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(chunks, (std::vector<uint64_t>{65535, 65535, 65535, 3395, 5}));
  std::vector<OracleEntry> entries = ReadWithPython(dir / "out.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].data == RandomBytes(200000, 3));
}

TEST(ZipKitWrite, AStopInsideTheWriteLeavesThePathAsItWas) {
  struct Case {
    const char* what;
    bool existing;
    const char* stopAt;  // "chunk", "file" or "copy"
  };
  const Case cases[] = {
      {"new archive, stop in a chunk", false, "chunk"},
      {"new archive, stop at a file", false, "file"},
      {"add, stop in a chunk", true, "chunk"},
      {"add, stop while the old entries are copied", true, "copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "big.bin", RandomBytes(300000, 5));
    std::string archive = dir / "a.zip";
    if (c.existing) {
      WriteFile(dir / "old.bin", RandomBytes(2 << 20, 9));
      ASSERT_EQ(kestrel::test::Run("zip -q -0 a.zip old.bin", dir.path()).exitCode, 0);
      std::remove((dir / "old.bin").c_str());
    }
    std::string before = c.existing ? ReadFile(archive) : "";
    CZipWriter zip;
    zip.Open(archive, c.existing ? CZipWriter::update : CZipWriter::create, 949);
    zip.AddNewFile(dir / "big.bin", "big.bin", -1);
    int chunks = 0;
    CZipWriteCallbacks cb;
    cb.beginFile = [&](size_t) { return std::string(c.stopAt) != "file"; };
    cb.progress = [&](uint64_t) { return ++chunks < 2 || std::string(c.stopAt) != "chunk"; };
    cb.stopRequested = [&] { return std::string(c.stopAt) == "copy"; };
    EXPECT_EQ(zip.Close(cb).code, CZipWriteResult::kStopped);
    zip.Discard();
    EXPECT_EQ(kestrel::fs::Exists(archive), c.existing);
    if (c.existing) {
      EXPECT_TRUE(ReadFile(archive) == before);
    }
    EXPECT_EQ(FolderNames(dir.path()).size(), c.existing ? 2u : 1u) << "no temporary file left";
  }
}

TEST(ZipKitWrite, AddingToADamagedArchiveFailsCleanlyOrKeepsItReadable) {
  TempDir dir;
  WriteFile(dir / "p/one.txt", std::string(3000, '1'));
  WriteFile(dir / "p/two.txt", "two");
  ASSERT_EQ(kestrel::test::Run("zip -q -X ../seed.zip one.txt two.txt", dir / "p").exitCode, 0);
  std::string seed = ReadFile(dir / "seed.zip");
  WriteFile(dir / "new.txt", "new");
  std::string archive = dir / "a.zip";
  int refused = 0;
  for (const DamagedCopy& copy : DamagedCopies(seed)) {
    SCOPED_TRACE(copy.label);
    WriteFile(archive, copy.bytes);
    CZipWriter zip;
    try {
      zip.Open(archive, CZipWriter::update, 949);
      zip.AddNewFile(dir / "new.txt", "new.txt", -1);
    } catch (const CZipException&) {
      ++refused;
      EXPECT_TRUE(ReadFile(archive) == copy.bytes);
      continue;
    }
    CZipWriteResult r = zip.Close({});
    if (r.code != CZipWriteResult::kDone) {
      ++refused;
      zip.Discard();
      EXPECT_TRUE(ReadFile(archive) == copy.bytes);
      continue;
    }
    // Written: the result opens and holds the new entry.
    CZipArchive check;
    check.Open(archive, 949);
    bool found = false;
    for (uint64_t i = 0; i < check.GetCount(); ++i) found |= check.GetFileInfo(i).m_name == "new.txt";
    EXPECT_TRUE(found);
  }
  EXPECT_GT(refused, 0);
}

// Repeated names go in under placeholders of the same length, which must not collide with each
// other, with a real name that looks like one, or with the archive's own entries; a removed file
// frees its names.
TEST(ZipKitWrite, RepeatedNamesKeepTheirOrderAndBytesWithQueuedAndRemovedFiles) {
  TempDir dir;
  for (const char* f : {"2", "3", "4", "5", "6"}) WriteFile(dir / f, std::string("data ") + f);
  WriteFile(dir / "____0", "data 1");
  ASSERT_EQ(kestrel::test::Run("zip -q -X a.zip ____0", dir.path()).exitCode, 0);
  CZipWriter zip;
  zip.Open(dir / "a.zip", CZipWriter::update, 949);  // holds "____0"
  zip.AddNewFile(dir / "2", "a.txt", -1);
  size_t removed = zip.AddNewFile(dir / "3", "a.txt", -1);
  zip.AddNewFile(dir / "4", "a.txt", -1);
  zip.AddNewFile(dir / "5", "____1", -1);
  zip.RemoveQueuedFile(removed);
  zip.AddNewFile(dir / "6", "a.txt", -1);
  ASSERT_EQ(zip.Close({}).code, CZipWriteResult::kDone);
  std::vector<OracleEntry> entries = ReadWithPython(dir / "a.zip");
  std::vector<std::string> got;
  for (const OracleEntry& e : entries) got.push_back(e.name + "=" + e.data);
  EXPECT_EQ(got, (std::vector<std::string>{"____0=data 1", "a.txt=data 2", "a.txt=data 4", "____1=data 5",
                                           "a.txt=data 6"}));
  EXPECT_EQ(kestrel::test::Run("unzip -tq a.zip", dir.path()).exitCode, 0);
}

// A queued file taken out again gives back the entry it was to replace, also one whose name the
// archive stores in other bytes than the new entry would (UTF-8 here, the code page for ours).
TEST(ZipKitWrite, ARemovedFileLeavesTheEntryItWasToReplace) {
  TempDir dir;
  WriteFile(dir / "한글.txt", "old");
  WriteFile(dir / "new", "new");
  ASSERT_EQ(kestrel::test::Run("zip -q -X a.zip 한글.txt", dir.path()).exitCode, 0);
  CZipWriter zip;
  zip.Open(dir / "a.zip", CZipWriter::update, 949);
  zip.RemoveQueuedFile(zip.AddNewFile(dir / "new", "한글.txt", -1));
  ASSERT_EQ(zip.Close({}).code, CZipWriteResult::kDone);
  std::vector<OracleEntry> entries = ReadWithPython(dir / "a.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "한글.txt");
  EXPECT_EQ(entries[0].data, "old");
}

// The archive's bytes gather in memory before they reach the file, and libzip seeks back to each
// local header to write its sizes: entries on both sides of a flush, and one larger than the
// whole buffer that goes straight through, all read back whole, stored and deflated.
TEST(ZipKitWrite, EntriesAroundAndLargerThanTheGatheredWritesReadBackWhole) {
  for (int level : {0, -1}) {
    SCOPED_TRACE(level);
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) files.emplace_back("s" + std::to_string(i), RandomBytes(40000 + i, uint32_t(i)));
    files.emplace(files.begin() + 20, "big", RandomBytes(3 << 20, 99));
    files.emplace_back("empty", "");
    CZipWriter zip;
    zip.Open(dir / "out.zip", CZipWriter::create, 949);
    for (const auto& [name, data] : files) {
      WriteFile(dir / name, data);
      zip.AddNewFile(dir / name, name, level);
    }
    ASSERT_EQ(zip.Close({}).code, CZipWriteResult::kDone);
    std::vector<OracleEntry> entries = ReadWithPython(dir / "out.zip");
    ASSERT_EQ(entries.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(entries[i].name, files[i].first);
      EXPECT_TRUE(entries[i].data == files[i].second) << files[i].first;
    }
    EXPECT_EQ(kestrel::test::Run("unzip -tq out.zip", dir.path()).exitCode, 0);
  }
}

// A file is stored with the size it had when queued: one byte more or less when it is read,
// at a chunk's end or inside one, empty or not, fails as changed instead of storing other bytes.
TEST(ZipKitWrite, AFileNotOfItsQueuedSizeFailsAsChanged) {
  struct Case {
    size_t actual, queued;
    bool changed;
  };
  const Case cases[] = {
      {0, 0, false},         {1, 0, true},          {10, 10, false},       {10, 9, true},
      {10, 11, true},        {65535, 65535, false}, {65536, 65535, true},  {200000, 200000, false},
      {200001, 200000, true}, {199999, 200000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.actual) + " queued as " + std::to_string(c.queued));
    TempDir dir;
    WriteFile(dir / "f", RandomBytes(c.actual, 4));
    WriteFile(dir / "g", "after");
    CZipWriter zip;
    zip.Open(dir / "out.zip", CZipWriter::create, 949);
    zip.AddNewFile(dir / "f", "f", -1, c.queued, 1700000000, 0644);
    zip.AddNewFile(dir / "g", "g", -1, 5, 1700000000, 0644);
    CZipWriteResult r = zip.Close({});
    if (c.changed) {
      EXPECT_EQ(r.code, CZipWriteResult::kFileFailed);
      EXPECT_EQ(r.file, 0u);
      EXPECT_EQ(r.detail, CZipWriter::kSourceChanged);
      zip.Discard();
      EXPECT_FALSE(kestrel::fs::Exists(dir / "out.zip"));
    } else {
      ASSERT_EQ(r.code, CZipWriteResult::kDone);
      std::vector<OracleEntry> entries = ReadWithPython(dir / "out.zip");
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_TRUE(entries[0].data == RandomBytes(c.actual, 4));
    }
  }
}

// Korean names go in under placeholders of their byte length and get their bytes once written:
// folders and files of one length each get a free one, and every entry ends with its own name.
TEST(ZipKitWrite, ManyCodePageNamesOfOneLengthAllGetTheirNames) {
  TempDir dir;
  WriteFile(dir / "data", "x");
  CZipWriter zip;
  zip.Open(dir / "out.zip", CZipWriter::create, 949);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string n = (i % 100 < 10 ? "0" : "") + std::to_string(i % 100);  // (files: each name twice)
    if (i < 100) {
      ASSERT_TRUE(zip.AddFolder("폴더" + n, 1700000000, 0755)) << i;
      expected.push_back(kestrel::cp::FromUtf8("폴더" + n + "/", 949));
    } else {
      zip.AddNewFile(dir / "data", "파일" + n, -1);
      expected.push_back(kestrel::cp::FromUtf8("파일" + n, 949));
    }
  }
  ASSERT_EQ(zip.Close({}).code, CZipWriteResult::kDone);
  std::vector<OracleEntry> entries = ReadWithPython(dir / "out.zip");
  std::vector<std::string> names;
  for (const OracleEntry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, expected);
}
