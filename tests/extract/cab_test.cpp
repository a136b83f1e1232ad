/*
 * Cabinets are built in a temporary folder by gcab or by a Python generator, then listed and
 * extracted by our code and, in several tests, by cabextract, whose output is the reference. Our
 * side is driven at three levels: the kdrive command line, a CCabExtractDialog with a scripted
 * host that records messages and answers questions, and the reader classes directly. The generator
 * serves the shapes that need control over sets, folders and entry names, while gcab makes the
 * ordinary cabinets. Fixture commands are mostly checked with ASSERT, so that a missing tool ends
 * the test before any comparison is made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "extract/output/damaged_text.h"
#include "browser/kestrel_doc.h"
#include "extract/cab_extract_dialog.h"
#include "formats/backends/cabinet_fdi.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "formats/cab_reader.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }
// Callers append the arguments, whose order depends on the mode: the output folder and then "set
// 3" for a spanned set, but "single", the cabinet path and name=content pairs for one cabinet.
std::string Gen() { return test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_cab_set.py"); }

// "size date time name" lines as cabextract -l prints them, from our listing.
std::string OurListing(const std::string& cab) {
  auto r = test::Run(Kdrive() + " list " + Quote(cab));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    std::string part;
    while (std::getline(ls, part, '\t')) f.push_back(part);
    std::string name = f[0].substr(1);  // listed with a leading backslash
    for (char& c : name)
      if (c == '\\') c = '/';
    const std::string& t = f[4];  // YYYY-MM-DD HH:MM:SS
    // Reorders the date to match cabextract: "2024-03-09 14:05:06" becomes "09.03.2024 14:05:06".
    // Field 2 is the size.
    out += f[2] + " " + t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + " " + t.substr(11) + " " +
           name + "\n";
  }
  return out;
}

// awk splits at " | ", skips the "File size" heading and strips the padding from the size, which
// leaves the same "size date time name" form as OurListing. The exit code is not looked at here; a
// failed cabextract shows up as a listing that differs.
std::string OracleListing(const std::string& cab) {
  return test::Run("cabextract -l " + Quote(cab) + " | awk -F' [|] ' '/\\|/ && $1 !~ /File size/ "
                   "{gsub(/ /, \"\", $1); print $1 \" \" $2 \" \" $3}'")
      .out;
}

// One dialog run over one cabinet. The host is declared before the dialog because the dialog is
// built with its address and must be destroyed first. Names, paths and targets are parallel
// arrays, one element per archive.
struct CabRun {
  ScriptedExtractHost host;
  CCabExtractDialog dlg{&host};
  CabRun(const std::string& cab, const std::string& target) {
    dlg.m_arrArchiveNames = {std::filesystem::path(cab).filename().string()};
    dlg.m_arrArchivePaths = {cab};
    dlg.m_arrTargetFolders = {target};
    // Without this the end of a run asks the host to open the target folder.
    dlg.m_bOpenFolder = false;
  }
};

}  // namespace

TEST(Cab, ToolMadeCabinetsListAndExtractLikeCabextract) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/setup.inf", "[setup]\n");
  // Larger than the 32768 bytes a cabinet data block can hold, so this file has to continue from
  // one block into the next.
  test::WriteFile(src + "/docs/readme.txt", test::RandomBytes(50000, 1));
  test::WriteFile(src + "/docs/deep/ro.txt", "read only\n");
  chmod((src + "/docs/deep/ro.txt").c_str(), 0444);
  // The first pass stores the data, the second compresses it. The flag is part of the file name
  // (t-c.cab, t-cz.cab), so the passes don't share a cabinet or an output folder.
  for (const char* flags : {"-c", "-cz"}) {
    std::string cab = dir / (std::string("t") + flags + ".cab");
    ASSERT_EQ(test::Run("gcab " + std::string(flags) + " " + Quote(cab) + " setup.inf docs/readme.txt docs/deep/ro.txt", src).exitCode, 0);
    EXPECT_EQ(OurListing(cab), OracleListing(cab)) << flags;
    std::string ours = cab + ".ours", ref = cab + ".ref";
    auto r = test::Run(Kdrive() + " extract " + Quote(cab) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(test::Run("cabextract -q -d " + Quote(ref) + " " + Quote(cab)).exitCode, 0);
    // diff prints nothing when both trees have the same names and contents.
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref)).out, "") << flags;
    std::string times = " -type f -printf '%P %T@\\n' | sort";
    // diff ignores modification times, so they are compared apart, as path and seconds since the
    // epoch; sort removes the effect of directory order.
    EXPECT_EQ(test::Run("find " + Quote(ours) + times).out, test::Run("find " + Quote(ref) + times).out);
  }
}

TEST(Cab, SpannedSetYieldsEveryFileOnce) {
  test::TempDir dir;
  ASSERT_EQ(test::Run(Gen() + " " + Quote(dir.path()) + " set 3").exitCode, 0);
  EXPECT_EQ(OurListing(dir / "set1.cab"), OracleListing(dir / "set1.cab"));
  CabRun run(dir / "set1.cab", dir / "ours");
  run.dlg.RunToEnd();
  EXPECT_TRUE(run.host.messages.empty());
  // A file that runs over a cabinet boundary has an entry in both cabinets; counting it twice
  // would give more than nine.
  EXPECT_EQ(run.dlg.Job().EntriesWritten(), 9);
  ASSERT_EQ(test::Run("cabextract -q -d " + Quote(dir / "ref") + " " + Quote(dir / "set1.cab")).exitCode, 0);
  EXPECT_EQ(test::Run("diff -r " + Quote(dir / "ours") + " " + Quote(dir / "ref")).out, "");
}

// A missing part: the files before the one that runs into it are written, then one message that
// names the missing cabinet.
TEST(Cab, MissingPartOfASetEndsTheCopyThere) {
  test::TempDir dir;
  ASSERT_EQ(test::Run(Gen() + " " + Quote(dir.path()) + " set 3").exitCode, 0);
  // The part stays in the folder under another name, so the expected message also shows that parts
  // are looked up by name, not by content.
  std::filesystem::rename(dir / "set2.cab", dir / "moved.bin");
  CabRun broken(dir / "set1.cab", dir / "broken");
  broken.dlg.RunToEnd();
  // Comparing the whole vector checks the text and that there was exactly one message. The second
  // line is the library's text for error 1 followed by the name stored in the set.
  EXPECT_EQ(broken.host.messages,
            std::vector<std::string>{std::string(kDamagedArchiveText) + "\nCabinet file (or part of splitted CAB) not found: set2.cab"});
  EXPECT_TRUE(broken.dlg.Job().RunFailed());
  // Lists all regular files, so a leftover of the file that was cut off by the missing part would
  // show up here too.
  EXPECT_EQ(test::Run("cd " + Quote(dir / "broken") + " && find . -type f | sort").out, "./dir0/f0.txt\n./dir1/f1.txt\n");
}

// The same set in the browser: the files read before the missing part are listed, with one message.
TEST(Cab, MissingPartOfASetListsWhatPrecedesIt) {
  test::TempDir dir;
  ASSERT_EQ(test::Run(Gen() + " " + Quote(dir.path()) + " set 3").exitCode, 0);
  std::filesystem::rename(dir / "set2.cab", dir / "moved.bin");
  std::vector<std::string> messages;
  // The handler stands in for the message box and answers OK. It holds a reference to the local
  // vector, so it must not stay installed after this test.
  auto old = SetMessageHandler([&](const std::string& text, const std::string&, unsigned) {
    messages.push_back(text);
    return IDOK;
  });
  CKestrelDoc doc;
  ASSERT_TRUE(doc.OpenArchive("set1.cab", dir / "set1.cab"));
  doc.WaitForListing();
  // Restored only after WaitForListing, since the message arrives while the listing is being read.
  SetMessageHandler(old);
  // A listing that stops at a missing part still counts as successful, because the entries read so
  // far are shown.
  EXPECT_TRUE(doc.LastListingOk());
  std::vector<std::string> names;
  for (const ArchiveEntry& e : doc.m_entries) names.push_back(e.m_szName);
  EXPECT_EQ(names, (std::vector<std::string>{"\\dir0\\f0.txt", "\\dir1\\f1.txt"}));
  // Unlike extraction, the browser shows the damage text alone, without the name of the missing
  // cabinet.
  EXPECT_EQ(messages, std::vector<std::string>{kDamagedArchiveText});
}

namespace {

// Three files a gcab cabinet holds, and a target that holds older copies of them.
std::string ThreeFileCabinet(const test::TempDir& dir, const std::string& target) {
  std::string src = dir / "src";
  // a.txt holds "new a", b.txt "new b" and so on, while the target copies hold "old", so the
  // content alone tells whether a file was replaced.
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(src + "/" + f, std::string("new ") + f[0]);
  std::string cab = dir / "t.cab";
  EXPECT_EQ(test::Run("gcab -cz " + Quote(cab) + " a.txt b.txt c.txt", src).exitCode, 0);
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(target + "/" + f, "old");
  return cab;
}

}  // namespace

// No leaves the file; Cancel leaves it and ends the run.
TEST(Cab, OverwriteNoAndCancelKeepExistingFiles) {
  test::TempDir dir;
  std::string target = dir / "out";
  CabRun run(ThreeFileCabinet(dir, target), target);
  run.host.overwriteAnswers = {{false, false, false}, {false, false, true}};  // No, then Cancel
  run.dlg.RunToEnd();
  // Three files but two questions: No skips the first, Cancel at the second ends the run before
  // the third is asked about.
  EXPECT_EQ(run.host.overwriteQuestions.size(), 2u);
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(test::ReadFile(target + "/" + f), "old") << f;
}

TEST(Cab, SelectedOnlyWritesTheSelection) {
  test::TempDir dir;
  // The old copies go to a different folder, so "sel" holds nothing but what this run writes.
  CabRun run(ThreeFileCabinet(dir, dir / "old"), dir / "sel");
  run.dlg.m_bSelectedOnly = true;
  // Selected names take the form the listing gives them, with a leading backslash.
  run.dlg.m_arrSelectedNames = {"\\b.txt"};
  run.dlg.RunToEnd();
  EXPECT_EQ(test::Run("ls " + Quote(dir / "sel")).out, "b.txt\n");
}

// The cabinet's read-only attribute clears the written file's write bits.
TEST(Cab, ReadOnlyAttributeIsApplied) {
  test::TempDir dir;
  std::string cab = dir / "ro.cab";
  ASSERT_EQ(test::Run(Gen() + " single " + Quote(cab) + " ro.txt=locked rw.txt=open").exitCode, 0);
  std::string bytes = test::ReadFile(cab);
  // In a cabinet's file entry the 16-bit attribute word comes right before the name, low byte
  // first, so two bytes back is its low byte. The file table comes before the data, so the first
  // match is the entry's name.
  size_t attribs = bytes.find("ro.txt") - 2;  // the first file's attribute word, 0x20
  ASSERT_EQ(bytes[attribs], '\x20');
  // Sets bit 0, read-only, next to the archive bit 0x20. Cabinet checksums cover data blocks, not
  // the file table, so the edit leaves the cabinet valid.
  bytes[attribs] = '\x21';
  test::WriteFile(cab, bytes);
  CabRun run(cab, dir / "out");
  run.dlg.RunToEnd();
  EXPECT_TRUE(run.host.messages.empty());
  struct stat ro, rw;
  ASSERT_EQ(stat((dir / "out/ro.txt").c_str(), &ro), 0);
  ASSERT_EQ(stat((dir / "out/rw.txt").c_str(), &rw), 0);
  EXPECT_EQ(ro.st_mode & 0222, 0u);
  // Only the owner's bit is tested, since the umask may clear the write bits of group and others.
  EXPECT_NE(rw.st_mode & 0200, 0u);
}

// Files of the same name, size and place in two folders each keep their own bytes, as
// cabextract reads them.
TEST(Cab, SameNamesInTwoFoldersKeepTheirOwnData) {
  test::TempDir dir;
  std::string cab = dir / "two.cab";
  // The '|' starts a second folder and is quoted to keep it from the shell. Both same.txt entries
  // are 5 bytes long at offset 0 of their folder, so the folder is all that tells them apart.
  ASSERT_EQ(test::Run(Gen() + " single " + Quote(cab) + " same.txt=AAAAA '|' same.txt=BBBBB other.txt=CCCCCC").exitCode, 0);
  io::InputFile in(cab);
  cab::CabinetSet set;
  ASSERT_TRUE(set.Open(in, "", {}).ok());
  ASSERT_EQ(set.Files().size(), 3u);
  const char* expected[] = {"AAAAA", "BBBBB", "CCCCCC"};
  std::string all;
  for (size_t i = 0; i < 3; ++i) {
    io::StringSink sink;
    EXPECT_TRUE(set.Extract(i, sink, {}).ok()) << i;
    EXPECT_EQ(sink.bytes, expected[i]) << i;
    all += sink.bytes;
  }
  // cabextract -p writes every file's bytes, in the order of the folders.
  auto ref = test::Run("cabextract -q -p " + Quote(cab));
  // Both sides should read "AAAAABBBBBCCCCCC".
  EXPECT_EQ(ref.out, all);
}

// Codes 0 to 11 each have a text of their own, as does 1000, which lies outside that range. 12 is
// the first code past the range and checks the fallback.
TEST(Cab, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0, "No error"}, {1, "Cabinet file (or part of splitted CAB) not found"}, {2, "Not a cabinet"},
               {3, "Unknown cabinet version"}, {4, "Corrupt cabinet"}, {5, "Memory allocation failed"},
               {6, "Unknown compression type"}, {7, "Failure decompressing data"},
               {8, "Failure writing to target file"}, {9, "Cabinets in set have different RESERVE sizes"},
               {10, "Cabinet returned on fdintNEXT_CABINET is incorrect"}, {11, "User aborted"},
               {1000, "Could not load Cabinet.dll"}, {12, "Unknown error"}};
  for (const auto& c : cases) EXPECT_STREQ(cab::ErrorText(c.code), c.text);
}

// A file that is not a cabinet fails with the library's own text and one message.
TEST(Cab, NotACabinet) {
  // Differs from the cabinet signature "MSCF" in the fourth byte only.
  std::string bytes = "MSCX not a cabinet at all, not even close to one";
  auto reader = formats::MakeCabReader();
  io::MemoryInput input(bytes);
  io::Status status = reader->Open(input, {});
  EXPECT_EQ(status.code(), io::StatusCode::kUnsupported);
  EXPECT_EQ(status.detail(), "Not a cabinet");

  test::TempDir dir;
  test::WriteFile(dir / "x.cab", bytes);
  CabRun run(dir / "x.cab", dir / "o");
  run.dlg.RunToEnd();
  // The dialog shows the general text for an unsupported format; the library's "Not a cabinet"
  // stays in the reader's status detail.
  EXPECT_EQ(run.host.messages, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  EXPECT_TRUE(run.dlg.Job().RunFailed());
}

TEST(Cab, DamagedCabinetsFailCleanly) {
  test::TempDir dir;
  std::string src = dir / "src";
  // Random bytes hardly compress and a run of one letter compresses very well, so the damaged
  // cabinet holds both kinds of data.
  test::WriteFile(src + "/a.bin", test::RandomBytes(40000, 9));
  test::WriteFile(src + "/b.txt", std::string(30000, 'b'));
  std::string cab = dir / "t.cab";
  ASSERT_EQ(test::Run("gcab -cz " + Quote(cab) + " a.bin b.txt", src).exitCode, 0);
  std::string bytes = test::ReadFile(cab);
  test::ExpectReaderSurvivesDamage(formats::MakeCabReader, bytes);

  // Through the dialog: a failure, and nothing half-written left behind.
  std::string cut = dir / "cut.cab";
  // The header and file table come first in a cabinet, so losing the last three bytes leaves them
  // whole and the failure comes while data is being read.
  test::WriteFile(cut, bytes.substr(0, bytes.size() - 3));
  // Made beforehand so that find has a folder to search even if the run creates nothing.
  fs::CreateFolders(dir / "out");
  auto r = test::Run(Kdrive() + " extract " + Quote(cut) + " " + Quote(dir / "out"));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(test::Run("find " + Quote(dir / "out") + " -name '.kestrel-part-*'").out, "");
}

// A cabinet whose header the library refuses (a folder count that does not add up, a cut in its
// file table) is damaged, not of another format: listing and extraction say so.
TEST(Cab, DamagedHeadersSayDamaged) {
  test::TempDir dir;
  std::string cab = ThreeFileCabinet(dir, dir / "unused");
  std::string bytes = test::ReadFile(cab);
  std::string folders = bytes;
  // Offset 26 is the low byte of the count, after six 4-byte fields and two version bytes. A count
  // of 1 becomes 65, far more folders than the file describes.
  folders[26] = char(folders[26] ^ 0x40);  // folder count
  // With one folder and no reserved area, the file table starts at 36 + 8 = 44. Each entry takes
  // 22 bytes, 16 fixed plus "a.txt" and its zero, so they end at 66, 88 and 110, and a cut at 80
  // falls inside the second.
  const std::string damaged[] = {folders, bytes.substr(0, 80)};
  for (size_t i = 0; i < std::size(damaged); ++i) {
    SCOPED_TRACE(i);
    std::string path = dir / ("d" + std::to_string(i) + ".cab");
    test::WriteFile(path, damaged[i]);
    auto listed = test::Run(Kdrive() + " list " + Quote(path));
    EXPECT_EQ(listed.exitCode, 1);
    // Searched for rather than compared whole, since the command's output may hold more than the
    // message.
    EXPECT_NE(listed.out.find(kDamagedArchiveText), std::string::npos) << listed.out;
    auto extracted = test::Run(Kdrive() + " extract " + Quote(path) + " " + Quote(dir / "out"));
    EXPECT_EQ(extracted.exitCode, 1);
    EXPECT_NE(extracted.out.find(kDamagedArchiveText), std::string::npos) << extracted.out;
  }
}

// Routed by content: a cabinet under another name extracts like cabextract.
TEST(Cab, RenamedCabinetExtractsByContent) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/one.txt", "one\n");
  test::WriteFile(src + "/sub/two.bin", test::RandomBytes(20000, 4));
  std::string cab = dir / "x.bin";
  ASSERT_EQ(test::Run("gcab -cz " + Quote(cab) + " one.txt sub/two.bin", src).exitCode, 0);
  auto r = test::Run(Kdrive() + " extract " + Quote(cab) + " " + Quote(dir / "ours"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(test::Run("cabextract -q -d " + Quote(dir / "ref") + " " + Quote(cab)).exitCode, 0);
  // The echo runs only if diff succeeds, so a diff that fails without output can't pass for equal
  // trees.
  EXPECT_EQ(test::Run("diff -r " + Quote(dir / "ours") + " " + Quote(dir / "ref") + " && echo same").out, "same\n");
}

TEST(Cab, TraversalEntriesStayInsideTheTarget) {
  test::TempDir dir;
  std::string cab = dir / "evil.cab";
  // The names try several ways out: a plain "..", one that climbs only after "a/.." has cancelled
  // itself, a backslash form, an absolute path, and a climb of two levels into a subfolder. "good"
  // is the one harmless entry. The quotes keep the shell from eating the backslash.
  ASSERT_EQ(test::Run(Gen() + " single " + Quote(cab) + " ../x=1 'a/../../x=2' '..\\x=3' /etc/x=4 good=5 "
                      "'../../x/y=6'").exitCode,
            0);
  // The return type is spelled out because make_unique yields a pointer to the derived dialog,
  // while the shared suite works with the base class.
  auto cabDialog = [](IExtractHost* host) -> std::unique_ptr<CExtractProgressDialog> {
    return std::make_unique<CCabExtractDialog>(host);
  };
  test::ExpectNoEscape(dir.path(), cab, 4, cabDialog);
  test::ExpectSymlinkNotFollowed(dir.path(), cab, "good", cabDialog);
}
