// The cabinet writer and its compression layer: cabextract and our own reader read back what was
// stored, the bar counts files, refused sources leave the others stored, failures and stops
// leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "create/create_messages.h"
#include "formats/backends/cabinet_fci.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;
using namespace std::chrono_literals;
namespace cab = kestrel::cab;

namespace {

// What the header and file table of a single cabinet hold.
struct RawCabinet {
  uint16_t folders = 0, setId = 0;
  struct File {
    std::string name;
    uint32_t size = 0;
    uint16_t attribs = 0;
  };
  std::vector<File> files;
};

// Reads the header and file table straight from the bytes, with no cabinet library between, so the
// tests see names and attributes as they are stored. Positions count from the start of the file. A
// cabinet cut short makes at() or substr() throw, which fails the test.
RawCabinet ReadRaw(const std::string& path) {
  std::string d = ReadFile(path);
  // Each char passes through uint8_t first, since a signed char of 0x80 or more would otherwise
  // fill the upper bits. The low byte comes first: 0x34 0x12 gives 0x1234.
  auto u16 = [&](size_t o) { return uint16_t(uint8_t(d.at(o)) | uint8_t(d.at(o + 1)) << 8); };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
  RawCabinet raw;
  EXPECT_EQ(d.substr(0, 4), "MSCF");
  raw.folders = u16(26);
  raw.setId = u16(32);
  size_t o = u32(16);
  for (uint16_t i = 0, n = u16(28); i < n; ++i) {
    RawCabinet::File f;
    f.size = u32(o);
    f.attribs = u16(o + 14);
    // An entry is 16 fixed bytes and a name closed by a zero byte, so its length varies and the
    // next entry is found from the name's end. An entry at 44 named a.txt has its name at 60 to 64
    // and the zero at 65, and the next entry starts at 66.
    size_t end = d.find('\0', o + 16);
    f.name = d.substr(o + 16, end - o - 16);
    raw.files.push_back(f);
    o = end + 1;
  }
  return raw;
}

// cabextract -l: name -> "size | date time".
std::map<std::string, std::string> CabextractListing(const std::string& cab) {
  CommandResult r = Run("cabextract -l " + Quote(cab));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::map<std::string, std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The first and last bars cut a row in three: "10 | 04.03.2021 05:06:08 | a.txt" becomes the
    // key "a.txt" with the value "10 | 04.03.2021 05:06:08". Rows without two bars and the column
    // titles are passed over.
    size_t bar1 = line.find(" | "), bar2 = line.rfind(" | ");
    if (bar1 == std::string::npos || bar1 == bar2 || line.find("File size") != std::string::npos) continue;
    std::string size = line.substr(0, bar1);
    size.erase(0, size.find_first_not_of(' '));
    out[line.substr(bar2 + 3)] = size + " | " + line.substr(bar1 + 3, bar2 - bar1 - 3);
  }
  return out;
}

// The names come out of a std::map, so they are sorted and free of repeats. A comparison with them
// says which files are present, not in which order the cabinet holds them.
std::vector<std::string> CabextractNames(const std::string& cab) {
  std::vector<std::string> names;
  for (const auto& [name, rest] : CabextractListing(cab)) names.push_back(name);
  return names;
}

void ExpectCabextractTestsClean(const std::string& cab) {
  CommandResult r = Run("cabextract -t " + Quote(cab));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("All done, no errors."), std::string::npos) << r.out;
}

// Appends to the sources already in the dialog, so it is meant for a fresh one. Each name is
// relative to `base`, and settings not named here keep the dialog's defaults.
void PrepareRun(CCompressProgressDialog& dlg, const std::string& archive, const std::string& base,
                const std::vector<std::string>& names) {
  dlg.m_nArchiveType = kTypeCab;
  dlg.m_strArchivePath = archive;
  dlg.m_strBaseFolder = base;
  for (const std::string& n : names) dlg.m_arrSources.push_back(base + "/" + n);
}

// Every name in the folder that is not one of `expected`: leftovers of a failed write.
std::vector<std::string> Leftovers(const std::string& folder, const std::vector<std::string>& expected) {
  // Only extra names are reported. An expected name that is missing goes unnoticed, so a test that
  // depends on one has to check it separately.
  std::vector<std::string> extra;
  for (const std::string& n : FolderNames(folder))
    if (std::find(expected.begin(), expected.end(), n) == expected.end()) extra.push_back(n);
  return extra;
}

}  // namespace

TEST(CabWriter, CabextractAndOurReaderGetBackNamesSizesLocalTimesAndBytes) {
  // A zone far from UTC: times must be stored as local times.
  ScopedEnv tz("TZ", "KST-9");
  ::tzset();
  TempDir dir;
  const std::string base = dir / "src";
  struct Source {
    std::string name, content;
    time_t mtime;
    std::string listed;  // cabextract's "date time"
  };
  // Noise that does not shrink, a long run that shrinks to almost nothing, then noise again:
  // 273,000 bytes in all, so the data spans several 32 KiB cabinet blocks of very different packed
  // sizes.
  std::string mixed = RandomBytes(70000, 7) + std::string(200000, 'x') + RandomBytes(3000, 8);
  // The seconds are all even because DOS times count in steps of two; an odd second could not come
  // back unchanged.
  std::vector<Source> sources = {
      {"a.txt", "0123456789", LocalTime(2021, 3, 4, 5, 6, 8), "04.03.2021 05:06:08"},
      {"sub/b.txt", "abcdefghij", LocalTime(2010, 12, 31, 23, 59, 58), "31.12.2010 23:59:58"},
      {"한글 이름.txt", "코리안 텍스트", LocalTime(2000, 1, 2, 3, 4, 6), "02.01.2000 03:04:06"},
      {"sub/deeper/mixed.bin", mixed, LocalTime(2019, 7, 8, 9, 10, 12), "08.07.2019 09:10:12"},
      {"empty.txt", "", LocalTime(2022, 2, 2, 2, 2, 2), "02.02.2022 02:02:02"},
      // Before what DOS dates hold: the earliest they do.
      {"old.txt", "old", LocalTime(1975, 6, 1, 12, 0, 0), "01.01.1980 00:00:00"},
      {"ro.txt", "read only", LocalTime(2023, 4, 5, 6, 7, 8), "05.04.2023 06:07:08"},
  };
  for (const Source& s : sources) {
    WriteFile(base + "/" + s.name, s.content);
    // The time is set after the write, which would otherwise replace it with the current one.
    SetMtime(base + "/" + s.name, s.mtime);
  }
  // Write permission goes last, once the content is in place. Its loss must show up as the
  // read-only bit in the attributes checked at the end.
  ASSERT_EQ(::chmod((base + "/ro.txt").c_str(), 0444), 0);
  const std::string archive = dir / "out.cab";
  // The base folder is also the only source, so the whole tree is packed and the entries are named
  // relative to it, as in sub/b.txt.
  CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(base) + " " + Quote(base));
  ASSERT_EQ(r.exitCode, 0) << r.out;

  ExpectCabextractTestsClean(archive);
  std::map<std::string, std::string> listing = CabextractListing(archive);
  // This must hold before the loop, because operator[] there quietly adds an empty entry for a
  // name that is missing.
  ASSERT_EQ(listing.size(), sources.size());
  for (const Source& s : sources)
    EXPECT_EQ(listing[s.name], std::to_string(s.content.size()) + " | " + s.listed) << s.name;
  // Both extractors run on the same cabinet, since an error shared by our writer and our reader
  // would cancel out if only ours read it back.
  ASSERT_EQ(kestrel::test::Run("cabextract -q -d " + Quote(dir / "theirs") + " " + Quote(archive)).exitCode, 0);
  ASSERT_EQ(Kdrive("extract " + Quote(archive) + " " + Quote(dir / "ours")).exitCode, 0);
  for (const Source& s : sources) {
    EXPECT_EQ(ReadFile(dir / "theirs/" + s.name), s.content) << s.name;
    EXPECT_EQ(ReadFile(dir / "ours/" + s.name), s.content) << s.name;
  }
  // Our listing: '\' between folders, the sizes and the same local times.
  CommandResult list = Kdrive("list " + Quote(archive));
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_NE(list.out.find("\\sub\\b.txt\t10\t10\t32\t2010-12-31 23:59:58"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\\한글 이름.txt\t"), std::string::npos) << list.out;

  RawCabinet raw = ReadRaw(archive);
  EXPECT_EQ(raw.setId, 0);
  // A folder in this sense is a unit of compression, not a directory: files from the base, sub and
  // sub/deeper all share the one.
  EXPECT_EQ(raw.folders, 1);
  std::map<std::string, uint16_t> attribs;
  // The keys are the stored names, with '\' between folders where cabextract shows '/'. The values
  // add up from bits: 0x20 for a plain file, 0x20 + 0x01 = 0x21 for the read-only one, 0x20 + 0x80
  // = 0xA0 for the UTF-8 name.
  for (const auto& f : raw.files) attribs[f.name] = f.attribs;
  EXPECT_EQ(attribs["sub\\b.txt"], 0x20);
  EXPECT_EQ(attribs["ro.txt"], 0x21);
  EXPECT_EQ(attribs["한글 이름.txt"], 0xA0) << "non-ASCII names are UTF-8 with attribute 0x80";
}

TEST(CabWriter, TheBarCountsSourcesAndEndsAtTheirNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> sources;
    // The number of files to be stored, not of sources given: the second case lists four sources
    // but the empty folder does not count.
    int range;
  };
  const std::vector<Case> cases = {
      {"three files", {"a.txt", "b.txt", "c.txt"}, 3},
      // An empty folder among the sources: a cabinet holds no folders, so it is named.
      {"a folder among them", {"a.txt", "folder", "b.txt", "c.txt"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(dir / "src/" + n, "0123456789");
    ASSERT_TRUE(kestrel::fs::CreateFolders(dir / "src/folder"));
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    PrepareRun(dlg, dir / "out.cab", dir / "src", c.sources);
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Done);
    if (c.sources.size() == 3) {
      EXPECT_TRUE(host.messages.empty());
    } else {
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_NE(host.messages[0].find(dir / "src/folder (" + kestrel::create::kReasonEmptyFolder + ")"),
                std::string::npos) << host.messages[0];
    }
    // The braces make a list with the single element 3, not three zeros, so the range must be set
    // exactly once in a run.
    EXPECT_EQ(host.ranges, std::vector<int>{c.range});
    ASSERT_FALSE(host.percents.empty());
    EXPECT_EQ(host.percents.back(), c.range);
    // Repeated positions are allowed; the bar just may not move back.
    EXPECT_TRUE(std::is_sorted(host.percents.begin(), host.percents.end()));
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    ExpectCabextractTestsClean(dir / "out.cab");
    EXPECT_EQ(CabextractNames(dir / "out.cab"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

TEST(CabWriter, ASourceThatCannotBeStoredIsNamedWithItsReasonAndTheOthersAreStored) {
  struct Case {
    const char* what;
    std::string bad;      // the source between a.txt and c.txt
    const char* reason;   // named beside it in the closing message
    // What happens to it, and when: before the worker adds it, or while the cabinet is written.
    enum When { Never, BeforeAdding, WhileWriting } when;
    bool remove;  // else cut to one byte
  };
  // The last part alone has 252 bytes, which usual file systems still accept, so the file can be
  // created. Only the full stored name, 4 + 252 bytes, passes the limit of 255.
  const std::string longName = "sub/" + std::string(252, 'n');  // 256 bytes
  const std::vector<Case> cases = {
      {"2 GiB or more", "huge.bin", kestrel::create::kReasonTooLarge, Case::Never, false},
      {"name over 255 bytes", longName, kestrel::create::kReasonNameTooLong, Case::Never, false},
      {"gone before it is added", "b.txt", kestrel::create::kReasonVanished, Case::BeforeAdding, true},
      {"gone while the cabinet is written", "b.txt", kestrel::create::kReasonVanished, Case::WhileWriting, true},
      {"shorter while the cabinet is written", "b.txt", kestrel::create::kReasonChanged, Case::WhileWriting, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir / "src";
    WriteFile(base + "/a.txt", RandomBytes(50000, 1));
    WriteFile(base + "/c.txt", "c");
    if (c.bad == "huge.bin") {
      WriteFile(base + "/huge.bin", "");
      // Growing by truncate leaves a hole, so no 2 GiB of data are written. The cast comes before
      // the shift because 2 << 30 does not fit a 32-bit int.
      ASSERT_EQ(::truncate((base + "/huge.bin").c_str(), off_t(2) << 30), 0);
    } else {
      WriteFile(base + "/" + c.bad, RandomBytes(40000, 2));
    }
    // An ASSERT in a lambda leaves only the lambda: a failed truncate is recorded, but the run
    // around it goes on.
    auto spoil = [&] {
      if (c.remove)
        ::unlink((base + "/" + c.bad).c_str());
      else
        ASSERT_EQ(::truncate((base + "/" + c.bad).c_str(), 1), 0);
    };
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    PrepareRun(dlg, dir / "out.cab", base, {"a.txt", c.bad, "c.txt"});
    // The free-space test runs after the sources were opened and before the worker starts.
    dlg.m_freeSpaceProbe = [&](const std::string&) -> std::optional<uint64_t> {
      if (c.when == Case::BeforeAdding) spoil();
      // No figure for the free space lets the run continue, so the probe serves here purely as a
      // hook at the right moment.
      return std::nullopt;
    };
    bool spoiled = false;
    host.onStatus = [&](const std::string& name) {
      // The status for a.txt means that writing has begun while b.txt, already added, is still to
      // be read. The flag keeps a repeated status from spoiling the file twice.
      if (c.when == Case::WhileWriting && name == "a.txt" && !spoiled) spoiled = true, spoil();
    };
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Done);
    // The count may be wrong because there is no message at all, so the failure text must not
    // index the list blindly.
    ASSERT_EQ(host.messages.size(), 1u) << (host.messages.empty() ? "" : host.messages[0]);
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(host.messages[0].rfind(kestrel::create::kLeftOutText, 0), 0u) << host.messages[0];
    EXPECT_NE(host.messages[0].find(base + "/" + c.bad + " (" + c.reason + ")"), std::string::npos) << host.messages[0];
    EXPECT_EQ(host.captions[0], "오류");
    ASSERT_EQ(dlg.SkippedSources().size(), 1u);
    EXPECT_EQ(dlg.SkippedSources()[0].path, base + "/" + c.bad);
    ExpectCabextractTestsClean(dir / "out.cab");
    EXPECT_EQ(CabextractNames(dir / "out.cab"), (std::vector<std::string>{"a.txt", "c.txt"}));
    // The refused source still counts towards the end of the bar, unlike the empty folder in the
    // test above.
    EXPECT_EQ(host.percents.back(), 3);
  }
}

TEST(CabWriter, FailuresLeaveNoCabinetAndAnOldFileUntouched) {
  TempDir dir;
  // Random bytes do not compress, so the cabinet is sure to outgrow the file-size limit set in one
  // of the cases below.
  WriteFile(dir / "src/a.txt", RandomBytes(300000, 3));
  ASSERT_TRUE(kestrel::fs::CreateFolders(dir / "isdir.cab"));
  WriteFile(dir / "old.cab", "the file that was there");
  const std::string src = Quote(dir / "src") + " " + Quote(dir / "src/a.txt");
  struct Case {
    const char* what;
    // `prefix` is shell text put before the command, `extraArgs` follows the source.
    std::string archive, prefix, extraArgs;
    const char* message;
    int exitCode = 1;
  };
  // The program inherits the ignored SIGXFSZ, so a write past the limit returns an error to it
  // instead of killing it.
  const std::vector<Case> cases = {
      {"folder missing", dir / "no/such/x.cab", "", "", "압축 파일을 쓰지 못했습니다."},
      {"a folder at the target", dir / "isdir.cab", "", "", kestrel::create::kTargetNotAFileText},
      // Writes past 64 KiB fail: the failed flush must not be reported as success.
      {"a write fails", dir / "old.cab", "trap '' XFSZ; ulimit -f 64; ", "", "압축 파일을 쓰지 못했습니다."},
      {"adding to a cabinet", dir / "old.cab", "", "--add", "files cannot be added to a cab archive", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty string stands for nothing to compare: the target is a folder or does not exist.
    std::string before = kestrel::fs::IsFolder(c.archive) || !kestrel::fs::Exists(c.archive) ? "" : ReadFile(c.archive);
    // The command is spelled out here because the prefix has to act in the same shell that starts
    // the program.
    CommandResult r = kestrel::test::Run(c.prefix + Quote(BuildDir() + "/tests/kdrive") + " create " + Quote(c.archive) + " " + src +
                          " " + c.extraArgs);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (!before.empty()) {
      EXPECT_EQ(ReadFile(c.archive), before);
    }
    // This also shows that the missing parent folders of the first case were not created.
    EXPECT_EQ(Leftovers(dir.path(), {"src", "isdir.cab", "old.cab"}), std::vector<std::string>{});
  }
  EXPECT_EQ(FolderNames(dir / "isdir.cab"), std::vector<std::string>{});
  // A target without a folder or without a name.
  for (const std::string& archive : {std::string("x.cab"), dir / "folder/"}) {
    SCOPED_TRACE(archive);
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    PrepareRun(dlg, archive, dir / "src", {"a.txt"});
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Failed);
    EXPECT_EQ(host.messages, std::vector<std::string>{kestrel::kUnsupportedFormatText});
    // A bare name would end up in the working directory, where the Leftovers checks do not look.
    EXPECT_FALSE(kestrel::fs::Exists("x.cab"));
  }
  EXPECT_EQ(Leftovers(dir.path(), {"src", "isdir.cab", "old.cab"}), std::vector<std::string>{});
}

TEST(CabWriter, AStopLeavesNoCabinetWhereverItComes) {
  // At the start of a file, and inside one (held by a pause that the stop ends).
  for (bool insideAFile : {false, true}) {
    SCOPED_TRACE(insideAFile ? "inside a file" : "between files");
    TempDir dir;
    WriteFile(dir / "src/a.txt", "a");
    WriteFile(dir / "src/b.bin", RandomBytes(3 << 20, 4));
    WriteFile(dir / "out.cab", "old");
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    PrepareRun(dlg, dir / "out.cab", dir / "src", {"a.txt", "b.bin"});
    std::thread stopper;
    host.onStatus = [&](const std::string& name) {
      if (name != "b.bin") return;
      if (!insideAFile) return dlg.RequestStop();
      // The last file: only the writes inside it can still see the stop.
      dlg.SetPaused(true);
      stopper = std::thread([&] {
        // Gives the worker time to run into the pause within b.bin, so that the stop arrives while
        // it is held there.
        std::this_thread::sleep_for(100ms);
        dlg.RequestStop();
      });
    };
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Stopped);
    // The thread exists only in the second round. Destroying it unjoined would end the whole test
    // program.
    if (stopper.joinable()) stopper.join();
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(ReadFile(dir / "out.cab"), "old");
    EXPECT_EQ(Leftovers(dir.path(), {"src", "out.cab"}), std::vector<std::string>{});
  }
}

TEST(CabinetFci, CreateChecksTheTargetAndFillsTheCabinetParameters) {
  TempDir dir;
  struct Case {
    std::string path;
    // The lower bound is tight: 19,999 is refused here, while the next test succeeds with 20,000.
    // Too large a value is not an error but is lowered, 0xFFFFFFFF to 0x7FFFFFFF.
    uint64_t maximum;
    int error;  // 0: created
  };
  const std::vector<Case> cases = {
      {"a.cab", 0x7FFFFFFF, cab::kFciBadArgument},
      {dir / "", 0x7FFFFFFF, cab::kFciBadArgument},
      {dir / "a.cab", 19999, cab::kFciBadArgument},
      {dir / "missing/a.cab", 0x7FFFFFFF, cab::FCIERR_CAB_FILE},
      {dir / "a.cab", 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    cab::CFciCompressor fci;
    EXPECT_EQ(fci.CreateFromPath(c.path, c.maximum, 0), c.error == 0);
    EXPECT_EQ(fci.Error().erfOper, c.error);
    if (c.error) continue;
    const cab::CCAB& ccab = fci.Ccab();
    // CreateFromPath splits at the last slash and leaves that slash on the folder part.
    EXPECT_EQ(ccab.szCabPath, dir.path() + "/");
    EXPECT_EQ(ccab.szCab, "a.cab");
    EXPECT_EQ(ccab.szDisk, "Disk 1");
    EXPECT_EQ(ccab.cb, 0x7FFFFFFFu);
    EXPECT_EQ(ccab.cbFolderThresh, 900000u);
    // These arguments would be fine for a new context; the refusal comes from the cabinet already
    // created in this one.
    EXPECT_FALSE(fci.Create(dir.path(), "b.cab", 0x7FFFFFFF, 0)) << "one cabinet per context";
    EXPECT_EQ(fci.Error().erfOper, cab::kFciBadArgument);
    // Nothing under the cabinet's name before a flush.
    EXPECT_FALSE(kestrel::fs::Exists(dir / "a.cab"));
  }
  // The last case created a cabinet but never flushed it, and its compressor is gone by now, so
  // this shows that an abandoned one leaves no files either.
  EXPECT_EQ(Leftovers(dir.path(), {}), std::vector<std::string>{});
}

TEST(CabinetFci, OneFolderTakesEveryFileAndTheCabinetStopsAtItsMaximum) {
  TempDir dir;
  // Three times 600,000 random bytes stay near 1,800,000 when packed, well past the folder
  // threshold whether it is compared with plain or packed sizes.
  std::vector<std::string> contents = {RandomBytes(600000, 11), RandomBytes(600000, 12), RandomBytes(600000, 13),
                                       "small"};
  for (size_t i = 0; i < contents.size(); ++i) WriteFile(dir / "f" + std::to_string(i), contents[i]);
  {
    cab::CFciCompressor fci;
    ASSERT_TRUE(fci.CreateFromPath(dir / "folders.cab", 0x7FFFFFFF, 0));
    for (size_t i = 0; i < contents.size(); ++i) ASSERT_TRUE(fci.AddFile(dir / "f" + std::to_string(i), "d/f" + std::to_string(i)));
    // Past the folder threshold of 900,000 bytes the library still keeps one folder.
    EXPECT_EQ(fci.FolderCount(), 1u);
    std::vector<uint64_t> started;
    // For statusFile, cb1 carries the index of the file in the order of adding, so four files give
    // 0 to 3, each once. Other status types are let through uncounted.
    ASSERT_TRUE(fci.FlushCabinet([&](cab::FciStatusType type, uint64_t cb1) {
      if (type == cab::statusFile) started.push_back(cb1);
      return true;
    })) << fci.Error().detail;
    EXPECT_EQ(started, (std::vector<uint64_t>{0, 1, 2, 3}));
  }
  EXPECT_EQ(ReadRaw(dir / "folders.cab").folders, 1);
  ExpectCabextractTestsClean(dir / "folders.cab");
  ASSERT_EQ(Kdrive("extract " + Quote(dir / "folders.cab") + " " + Quote(dir / "ours")).exitCode, 0);
  for (size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(ReadFile(dir / "ours/d/f" + std::to_string(i)), contents[i]);

  // With a maximum of 20,000 bytes a second file of 15,000 no longer fits; a third small one does.
  WriteFile(dir / "s1", std::string(15000, '1'));
  WriteFile(dir / "s2", std::string(15000, '2'));
  WriteFile(dir / "s3", std::string(5000, '3'));
  cab::CFciCompressor small;
  ASSERT_TRUE(small.CreateFromPath(dir / "small.cab", 20000, 0));
  EXPECT_TRUE(small.AddFile(dir / "s1", "s1"));
  // A refused file does not spoil the context: the error tells which limit was hit, later files
  // can still be added, and the flush writes those that were accepted.
  EXPECT_FALSE(small.AddFile(dir / "s2", "s2"));
  EXPECT_EQ(small.Error().erfOper, cab::FCIERR_CAB_FORMAT_LIMIT);
  EXPECT_EQ(small.Error().erfType, cab::kLimitCabinetSize);
  EXPECT_TRUE(small.AddFile(dir / "s3", "s3"));
  EXPECT_FALSE(small.AddFile(dir / "s3", "s3")) << "a name already in the cabinet";
  ASSERT_TRUE(small.FlushCabinet());
  EXPECT_EQ(CabextractNames(dir / "small.cab"), (std::vector<std::string>{"s1", "s3"}));
}
