// LZH and 7z payloads: archives from our own writers, jlha, bsdtar and py7zr put behind the real
// stub and extracted by the stub's run; and damaged payloads of all three kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/fs.h"
#include "sevenzip/engine/compress_job.h"
#include "tests/sevenzip_writer/writer_test_util.h"
#include "tests/sfx/sfx_test_util.h"
#include "tests/support/damage.h"

using namespace kestrel;
using namespace kestrel::test;
namespace fsys = std::filesystem;

namespace {

// Text for failed checks: what the run told the user, then the entries it skipped.
std::string Messages(const SfxRun& r) {
  return ::testing::PrintToString(r.host.messages) + ::testing::PrintToString(r.host.skipped);
}

// Text, random bytes, a program file (for the x86 filter), an empty file, an empty folder and
// files two folders down, all with even-second times (DOS times keep two seconds).
void MakeTree(const std::string& src) {
  fs::CreateFolders(src + "/d1/d2");
  fs::CreateFolders(src + "/d1/hollow");
  WriteFile(src + "/top.txt", "hello from the payload\n");
  WriteFile(src + "/empty.txt", "");
  WriteFile(src + "/rnd.bin", RandomBytes(70000, 7));
  std::string text;
  // The numbers repeat after 1000 lines, so the text holds the same block four times and packs
  // well, in contrast to rnd.bin.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7 % 1000) + "\n";
  WriteFile(src + "/d1/d2/deep.txt", text);
  WriteFile(src + "/d1/prog.exe", sevenzip::test::FakeProgram(40000, 3));
  int n = 0;
  for (const auto& e : fsys::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    ++n;
    // Each file gets its own time, 31 days and 2 seconds after the one before; the first is
    // 1502725202. The order of the directory walk is not fixed, but that does no harm, because
    // comparisons read the times back from the source tree.
    fs::SetModTime(e.path().string(), 1500000000 + 86400 * 31 * n + 3600 * 13 + 2 * n);
  }
}

// Every file and folder under `expected` is under `actual` with the same bytes; files have the same
// time. Nothing else is there.
void ExpectSameTree(const std::string& expected, const std::string& actual, bool folders = true) {
  // Flattens both trees into maps and compares those. A file maps its relative path to its bytes,
  // "@" and its time; a folder has a trailing slash and an empty value. With folders set to false,
  // folder entries are dropped from both sides, for archives that do not record them.
  std::map<std::string, std::string> want, got;
  auto walk = [&](const std::string& root, std::map<std::string, std::string>& out) {
    // A run that wrote nothing may leave no root at all. An empty map then reports each missing
    // name, where the iterator would throw.
    if (!fsys::exists(root)) return;
    for (const auto& e : fsys::recursive_directory_iterator(root)) {
      std::string rel = fsys::relative(e.path(), root).string();
      if (e.is_directory())
        out[rel + "/"] = "";
      else
        out[rel] = ReadFile(e.path().string()) + "@" + std::to_string(fs::ModTime(e.path().string()).value_or(-1));
    }
  };
  walk(expected, want);
  walk(actual, got);
  if (!folders) std::erase_if(want, [](const auto& kv) { return kv.first.back() == '/'; });
  if (!folders) std::erase_if(got, [](const auto& kv) { return kv.first.back() == '/'; });
  // Equal counts, together with every wanted name being found below, rule out extra files.
  EXPECT_EQ(want.size(), got.size());
  for (const auto& [name, content] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << name << " missing under " << actual;
    } else if (it->second != content) {
      ADD_FAILURE() << name << " differs (size or time) under " << actual;
    }
  }
}

// Builds the self-extractor by plain joining: the archive starts right where the stub's bytes end.
// The path is returned so that the call can be nested in the setup of a run.
std::string CatExe(const std::string& archive, const std::string& exe) {
  WriteFile(exe, ReadFile(StubPath()) + ReadFile(archive));
  return exe;
}

std::string Kdrive() { return Quote(BuildDir() + "/tests/kdrive"); }

// Packs the regular files under src with our own 7z writer; an empty password makes a plain
// archive. Folders are not passed on, so an empty one like d1/hollow is not in the result. A
// failed ASSERT leaves only this helper, not the test that called it.
void SevenZipOfTree(const std::string& src, const std::string& archive, const std::string& password) {
  sevenzip::CompressJob job;
  job.archivePath = archive;
  job.baseFolder = src;
  job.password = password;
  for (const auto& e : fsys::recursive_directory_iterator(src))
    if (e.is_regular_file()) job.files.push_back(e.path().string());
  // Directory order varies between file systems; sorting keeps the archive's layout the same
  // everywhere.
  std::sort(job.files.begin(), job.files.end());
  sevenzip::CompressJobResult r = sevenzip::RunCompressJob(job, {});
  ASSERT_FALSE(r.failed || r.cancelled);
}

// The number of folders (solid blocks) of a 7z archive.
size_t FolderCount(const std::string& archive, const std::string& password = "") {
  io::InputFile in(archive);
  sevenzip::CSevenZipReader reader(in);
  // Must come before ReadDatabase, because an archive with encrypted names needs the password to
  // read its header.
  if (!password.empty()) reader.SetPassword(password);
  sevenzip::SevenZipDatabase db;
  EXPECT_TRUE(reader.ReadDatabase(db).ok()) << archive;
  return db.Folders.size();
}

// Files in the private scratch folder (decrypted data must never land there).
size_t ScratchFiles() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string dir = std::string(cache ? cache : "") + "/kestrel/tmp";
  // No cache variable or no folder yet counts as zero files, so a folder created during a run
  // still shows up as a difference.
  if (!cache || !fsys::exists(dir)) return 0;
  return size_t(std::distance(fsys::directory_iterator(dir), fsys::directory_iterator()));
}

}  // namespace

// The source tree is built once and shared by all tests of the suite, and so is the folder around
// it. Tests must leave src unchanged and choose archive and output names that do not clash with
// those of the others.
class SfxReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    MakeTree(*dir_ / "src");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Src() { return *dir_ / "src"; }
  static TempDir* dir_;
};
TempDir* SfxReaders::dir_ = nullptr;

TEST_F(SfxReaders, LzhFromOurWriterAndJlhaExtractsByteForByteWithTimes) {
  ASSERT_TRUE(HaveTool("jlha"));
  struct Case {
    std::string label, archive, make;
  };
  const std::string files = " top.txt empty.txt rnd.bin d1";
  std::vector<Case> cases = {{"ours", *dir_ / "ours.lzh", ""}};
  // Our own writer is the first case; the loops below add 3 header levels times 4 methods, so 13
  // archives are tried.
  cases[0].make = Kdrive() + " create " + Quote(cases[0].archive) + " ." + files;
  for (const char* level : {"0", "1", "2"})
    for (const char* method : {"z", "o5", "o6", "o7"}) {  // -lh0-, -lh5-, -lh6-, -lh7-
      // Level 1 with o5, for example, gives j1o5.lzh, made by "jlha a1o5".
      const std::string archive = *dir_ / (std::string("j") + level + method + ".lzh");
      cases.push_back({std::string("jlha level ") + level + " " + method, archive,
                       std::string("jlha a") + level + method + " " + Quote(archive) + files});
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string archive = c.archive;
    // Runs inside the source folder, so the archive holds relative names.
    CommandResult made = test::Run(c.make, Src());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string payload = ReadFile(archive);
    ASSERT_NE(payload.find("-lhd-"), std::string::npos);  // folder headers are there, the empty one's too
    // x.exe is overwritten for each case, but the output folder carries the label, so no case sees
    // another's files.
    SfxRun r(CatExe(archive, *dir_ / "x.exe"), *dir_ / ("out " + c.label));
    EXPECT_TRUE(r.Go().ok) << Messages(r);
    EXPECT_TRUE(r.host.messages.empty()) << Messages(r);
    ExpectSameTree(Src(), *dir_ / ("out " + c.label));
    EXPECT_EQ(r.state.done.load(), 1);
  }
}

TEST_F(SfxReaders, SevenZipFromOurWriterSolidPlainProgramAndEncrypted) {
  for (const std::string& password : {std::string(), std::string("secret"), std::string("비밀 번호")}) {
    SCOPED_TRACE(password);
    // The byte length of the password tells the files apart: 0, 6 and, for the Korean one in
    // UTF-8, 13.
    const std::string archive = *dir_ / ("ours" + std::to_string(password.size()) + ".7z");
    SevenZipOfTree(Src(), archive, password);
    const std::string exe = CatExe(archive, *dir_ / "ours.exe");
    const std::string out = *dir_ / ("ours-out" + std::to_string(password.size()));
    SfxRun r(exe, out);
    r.host.password = password;
    // Counted before the run, so that files already lying there do not matter.
    const size_t scratch = ScratchFiles();
    EXPECT_TRUE(r.Go().ok) << Messages(r);
    EXPECT_EQ(ScratchFiles(), scratch);
    // One prompt serves the whole archive, although it has two encrypted folders to decode.
    EXPECT_EQ(r.host.passwordAsks, password.empty() ? 0 : 1);
    ExpectSameTree(Src(), out, false);  // the writer keeps no folder entries
    // Two folders, a solid LZMA one and an x86-filtered one for the program: each decoded once.
    EXPECT_EQ(FolderCount(archive, password), 2u);
    EXPECT_EQ(r.extractor.FolderDecodes(), 2u);
    // An empty file has no packed data, so no folder decode produces it; it has to be created
    // separately.
    EXPECT_EQ(fs::FileSize(out + "/empty.txt"), 0u);

    // The refusals below make sense only for an encrypted archive.
    if (password.empty()) continue;
    // A wrong password, and the prompt cancelled: nothing written, an old file kept, one message.
    for (const std::string& wrong : {std::string("wrong"), std::string()}) {
      // Gives "-bad5" for the wrong password and "-bad0" for the cancelled prompt, each with its
      // own old top.txt.
      const std::string bad = out + "-bad" + std::to_string(wrong.size());
      WriteFile(bad + "/top.txt", "old");
      SfxRun w(exe, bad);
      w.host.password = wrong;
      EXPECT_FALSE(w.Go().ok);
      EXPECT_EQ(w.host.messages, std::vector<std::string>{"Password error: Invalid password"});
      EXPECT_EQ(ReadFile(bad + "/top.txt"), "old");
      EXPECT_FALSE(fs::Exists(bad + "/rnd.bin"));
      EXPECT_FALSE(fs::Exists(bad + "/d1/d2/deep.txt"));
    }
  }
}

TEST_F(SfxReaders, SevenZipFromBsdtarAndPy7zrWithStoredTimes) {
  struct Case {
    std::string label, make, password;
  };
  // Builds a shell command that runs a short Python script. The filters argument is a Python list
  // as text, and extra is appended to the constructor's arguments, for a password or header
  // encryption.
  auto py = [](const std::string& name, const std::string& filters, const std::string& extra = "") {
    return SystemPython() + " -c " +
           Quote("import py7zr, lzma, os\n"
                 "z = py7zr.SevenZipFile('../" + name + "', 'w', filters=" + filters + extra + ")\n"
                 // Its default packs the header with LZMA2, which the engine does not read.
                 "z.encoded_header_mode = " + (extra.find("header_encryption") == std::string::npos ? "False" : "True") + "\n"
                 "for n in ['top.txt', 'empty.txt', 'rnd.bin', 'd1']: z.writeall(n)\n"
                 "z.close()\n");
  };
  const std::string bsd = "bsdtar --format 7zip --options 7zip:compression=";
  const std::vector<Case> cases = {
      {"bsdtar lzma", bsd + "lzma1 -cf ../b-lzma.7z top.txt empty.txt rnd.bin d1", ""},
      {"bsdtar ppmd", bsd + "ppmd -cf ../b-ppmd.7z top.txt empty.txt rnd.bin d1", ""},
      {"bsdtar bzip2", bsd + "bzip2 -cf ../b-bzip2.7z top.txt empty.txt rnd.bin d1", ""},
      {"py7zr lzma", py("p-lzma.7z", "[{'id': lzma.FILTER_LZMA1}]"), ""},
      {"py7zr bzip2", py("p-bzip2.7z", "[{'id': py7zr.FILTER_BZIP2}]"), ""},
      {"py7zr bcj", py("p-bcj.7z", "[{'id': lzma.FILTER_X86}, {'id': lzma.FILTER_LZMA1}]"), ""},
      {"py7zr aes", py("p-aes.7z", "[{'id': lzma.FILTER_LZMA1}, {'id': py7zr.FILTER_CRYPTO_AES256_SHA256}]", ", password='pw'"),
       "pw"},
      {"py7zr aes names", py("p-aesh.7z", "[{'id': lzma.FILTER_LZMA1}, {'id': py7zr.FILTER_CRYPTO_AES256_SHA256}]",
                              ", password='한글pw', header_encryption=True"),
       "한글pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CommandResult made = test::Run(c.make, Src());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    // Takes the archive's name out of the command, so it is not listed twice. The name runs from
    // after "../" to the next blank or quote: "-cf ../b-lzma.7z top.txt" gives b-lzma.7z, and the
    // Python form stops at the quote that closes the name.
    size_t at = c.make.find("../") + 3;
    const std::string archive = *dir_ / c.make.substr(at, c.make.find_first_of(" '", at) - at);
    const std::string out = *dir_ / ("out " + c.label);
    fs::CreateFolders(out);
    WriteFile(out + "/top.txt", "an older file that is replaced without a question");
    SfxRun r(CatExe(archive, *dir_ / "o.exe"), out);
    r.host.password = c.password;
    EXPECT_TRUE(r.Go().ok) << Messages(r);
    EXPECT_TRUE(r.host.messages.empty()) << Messages(r);
    // The old top.txt was in the way and still no overwrite question came; the tree comparison
    // below shows that it was replaced.
    EXPECT_TRUE(r.host.asked.empty());
    EXPECT_EQ(r.host.passwordAsks, c.password.empty() ? 0 : 1);
    // Folders are compared here, so the empty d1/hollow must come out too: unlike our writer,
    // these tools record folders.
    ExpectSameTree(Src(), out);
    EXPECT_EQ(r.extractor.FolderDecodes(), FolderCount(archive, c.password));  // once each, not per file
  }
}

TEST_F(SfxReaders, SevenZipStopsBetweenItemsAndOwnNameStaysItself) {
  fs::CreateFolders(*dir_ / "own/src");
  WriteFile(*dir_ / "own/src/own.exe", "not the stub");
  WriteFile(*dir_ / "own/src/z.txt", "after");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf ../o.7z own.exe z.txt", *dir_ / "own/src").exitCode, 0);
  // The payload holds an entry with the very name of the self-extractor, and the target is the
  // folder the self-extractor is in.
  const std::string exe = CatExe(*dir_ / "own/o.7z", *dir_ / "own/own.exe");
  SfxRun r(exe, *dir_ / "own");
  EXPECT_TRUE(r.Go().ok) << Messages(r);
  // The entry steps aside to a numbered name, and the length check below shows that the running
  // file was not replaced or cut.
  EXPECT_EQ(ReadFile(*dir_ / "own/own(2).exe"), "not the stub");
  EXPECT_EQ(ReadFile(exe).size(), SfxPayloadOffset + ReadFile(*dir_ / "own/o.7z").size());

  SfxRun stopped(exe, *dir_ / "own/stopped");
  // Cleared before the run starts, as a close request would do, so the run must stop before z.txt.
  // It still has to set the done flag, which tells a waiting window that it is over.
  stopped.state.running = 0;
  EXPECT_FALSE(stopped.Go().ok);
  EXPECT_FALSE(fs::Exists(*dir_ / "own/stopped/z.txt"));
  EXPECT_EQ(stopped.state.done.load(), 1);
}

// Every kind of payload, cut and byte-flipped: the run ends, the done flag is set, and a run that
// did not write everything says so in a message (the dialog shows nothing else).
TEST_F(SfxReaders, DamagedPayloadsOfEveryKindEndWithAMessage) {
  ASSERT_EQ(test::Run("zip -qr ../d.zip top.txt rnd.bin d1", Src()).exitCode, 0);
  ASSERT_EQ(test::Run("jlha a2o5 ../d.lzh top.txt rnd.bin d1", Src()).exitCode, 0);
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf ../d.7z top.txt rnd.bin d1", Src()).exitCode, 0);
  // The encrypted archive adds damage that can look like a wrong password.
  SevenZipOfTree(Src(), *dir_ / "d-aes.7z", "pw");
  const std::string stub = ReadFile(StubPath());
  for (const char* name : {"d.zip", "d.lzh", "d.7z", "d-aes.7z"}) {
    int failures = 0;
    for (const DamagedCopy& copy : DamagedCopies(ReadFile(*dir_ / name))) {
      SCOPED_TRACE(std::string(name) + " " + copy.label);
      WriteFile(*dir_ / "d.exe", stub + copy.bytes);
      const std::string out = *dir_ / "dout";
      SfxRun r(*dir_ / "d.exe", out);
      // Set for every kind, though only the encrypted archive asks for it.
      r.host.password = "pw";
      // A damaged copy may still extract, as when the changed byte is one that nothing checks. So
      // success is allowed, and only a silent failure is an error.
      if (!r.Go().ok) {
        ++failures;
        EXPECT_FALSE(r.host.messages.empty()) << "a failure nobody is told about " << Messages(r);
      }
      EXPECT_EQ(r.state.done.load(), 1);
      EXPECT_EQ(r.state.running.load(), 0);
      // A read-only output folder would keep rm from emptying it, and files left over would meet
      // the next damaged copy.
      fs::SetReadOnly(out, false);
      test::Run("rm -rf " + Quote(out));
    }
    // Guards the test itself: if no copy of a kind failed, the message check above never ran.
    EXPECT_GT(failures, 0) << name;
  }
}

// The stub program itself (built apart, with its own flags and links) on an LZH and a BZip2 7z
// payload, started from another folder: it extracts next to itself.
TEST_F(SfxReaders, TheProgramItselfExtractsLzhAnd7zPayloads) {
  ASSERT_EQ(test::Run("jlha a2o7 " + Quote(*dir_ / "prog.lzh") + " top.txt empty.txt rnd.bin d1", Src()).exitCode, 0);
  ASSERT_EQ(test::Run("bsdtar --format 7zip --options 7zip:compression=bzip2 -cf " + Quote(*dir_ / "prog.7z") +
                          " top.txt empty.txt rnd.bin d1",
                      Src())
                .exitCode,
            0);
  for (const char* name : {"prog.lzh", "prog.7z"}) {
    SCOPED_TRACE(name);
    // Each payload gets its own folder, and the program is put inside it as setup.exe.
    const std::string out = *dir_ / (std::string("run-") + name);
    fs::CreateFolders(out);
    CatExe(*dir_ / name, out + "/setup.exe");
    ::chmod((out + "/setup.exe").c_str(), 0755);
    // The working folder is the parent, so output landing there instead of beside setup.exe would
    // be noticed. The offscreen platform lets the window run without a display. If the program
    // hangs, timeout ends it after 60 seconds with status 124, which fails the exit check.
    CommandResult r = test::Run("KESTREL_SFX_AUTOSTART=1 QT_QPA_PLATFORM=offscreen timeout 60 " + Quote(out + "/setup.exe"), dir_->path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find(" error: "), std::string::npos) << r.out;  // no message
    ::unlink((out + "/setup.exe").c_str());
    // setup.exe has to be deleted before this, or it would count as an extra file in the output.
    ExpectSameTree(Src(), out);
  }
}
