// CKestrelDoc::List7z and its hidden list dialog against bsdtar and py7zr archives.
#include <gtest/gtest.h>

#include "sevenzip/engine/compress_job.h"

#include <QApplication>
#include <filesystem>
#include <map>
#include <sstream>

#include "browser/kestrel_doc.h"
#include "common/folders.h"
#include "common/wintime.h"
#include "platform/fs.h"
#include "io/crc32.h"
#include "platform/message.h"
#include "sevenzip/engine/sevenzip_list_dialog.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::Quote;
using test::TempDir;

constexpr int64_t kFixedTime = 1600000000;

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

// The files map has its values before the constructor body runs, so the loop can write them out.
// The time is set after the content, because writing would replace it.
struct Tree {
  std::map<std::string, std::string> files = {
      {"a.txt", "hello"}, {"sub/b.txt", std::string(70000, 'b')}, {"empty.txt", ""}, {"한글.txt", "k"}};
  explicit Tree(const std::string& root) {
    for (const auto& [name, data] : files) {
      fs::CreateFolders(fs::ParentFolder(root + "/" + name));
      test::WriteFile(root + "/" + name, data);
      fs::SetModTime(root + "/" + name, kFixedTime);
    }
  }
};

// The listing shows local time, so the expected text is computed through the same zone as the
// machine running the test and not written as a fixed string.
std::string LocalStamp() {
  SYSTEMTIME t = wintime::UnixToLocalSystemTime(kFixedTime);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return buf;
}

// name -> "size<TAB>attributes<TAB>time" from kdrive's listing.
std::map<std::string, std::string> KdriveList(const std::string& archive, int* exitCode = nullptr) {
  // Error output is dropped so that messages can't mix with the rows. A caller that cares about
  // failure passes exitCode, since a failed listing otherwise looks like an empty one.
  auto r = test::Run(Quote(Kdrive()) + " list " + Quote(archive) + " 2>/dev/null");
  if (exitCode) *exitCode = r.exitCode;
  std::map<std::string, std::string> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string x;
    while (std::getline(fields, x, '\t')) f.push_back(x);
    // Lines without exactly five fields are ignored. The name becomes the key and the other four
    // fields are joined again, so a.txt with 5 bytes maps to 0, 5, 32 and the time, separated by
    // tabs.
    if (f.size() == 5) out[f[0]] = f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4];
  }
  return out;
}

// Counts the direct entries of the folder. When it can't be opened, for instance because it
// doesn't exist yet, the error code ends the loop at once and the count is 0.
size_t ScratchFileCount() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(ProfileTempFolder(), ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// The same tree archived by bsdtar (LZMA-packed and plain headers), py7zr and our own writer.
class List7zOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sh = [&](const std::string& cmd) { ASSERT_EQ(test::Run(cmd, dir.path()).exitCode, 0) << cmd; };
    // With -C the names are stored relative to src, so they match the keys of the tree.
    sh("bsdtar --format 7zip --options 7zip:compression=lzma1 -cf lzma.7z -C src a.txt sub empty.txt 한글.txt");
    sh("bsdtar --format 7zip --options 7zip:compression=store -cf store.7z -C src a.txt sub empty.txt 한글.txt");
    test::WriteFile(dir / "py.py",
                    "import py7zr, lzma, os\nos.chdir('src')\n"
                    "z = py7zr.SevenZipFile('../py.7z', 'w', filters=[{'id': lzma.FILTER_LZMA1}])\n"
                    "z.encoded_header_mode = False\n"
                    "for n in ['a.txt', 'sub', 'empty.txt', '한글.txt']: z.writeall(n, n)\n"
                    "z.close()\n");
    sh(Quote(test::SystemPython()) + " py.py");
    // The job is given full paths plus a base folder, and the tests then expect names relative to
    // that base. Only files are handed over, so unlike the other archives this one isn't asked to
    // hold the folder sub itself.
    sevenzip::CompressJob own;
    own.archivePath = dir / "own.7z";
    own.baseFolder = dir / "src";
    for (const auto& [name, data] : tree.files) own.files.push_back(dir / ("src/" + name));
    sevenzip::CompressJobResult written = sevenzip::RunCompressJob(own, {});
    ASSERT_FALSE(written.failed || written.cancelled);
  }
  // The order matters: tree is initialised from dir, so dir must be declared first. The source
  // files therefore exist before SetUp runs the archivers.
  TempDir dir;
  Tree tree{dir / "src"};
  const std::vector<std::string> archives = {"lzma.7z", "store.7z", "py.7z", "own.7z"};
};

TEST_F(List7zOracleTest, FilesOnlyWithSizesAndLocalTimes) {
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    int code = -1;
    auto listed = KdriveList(dir / archive, &code);
    EXPECT_EQ(code, 0);
    // The sizes are compared before the loop because listed[name] adds an empty entry for a
    // missing name, which would distort the count.
    EXPECT_EQ(listed.size(), tree.files.size());  // the folder "sub" is not an entry
    for (const auto& [name, data] : tree.files)
      EXPECT_EQ(listed[name], "0\t" + std::to_string(data.size()) + "\t32\t" + LocalStamp()) << name;
  }
}

// The dialog's table carries the CRCs; the document marks the archive self-extractor capable.
TEST_F(List7zOracleTest, DialogTableHasCrcsAndTheDocumentCanMakeASelfExtractor) {
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    sevenzip::CSevenZipListDialog dlg;
    // The path is the dialog's only input here; DoModal then does the reading and fills the table
    // before it returns.
    dlg.m_strArchivePath = dir / archive;
    dlg.DoModal();
    ASSERT_EQ(dlg.m_nEntryCount, int(tree.files.size()));
    for (const auto& e : dlg.m_pEntries) {
      // at() throws on a name that isn't in the tree, so an unexpected entry can't slip through.
      // Together with the count above, the table must hold exactly the tree's files.
      const std::string& data = tree.files.at(e.Name);
      EXPECT_EQ(e.Crc, data.empty() ? 0u : io::Crc32Of(data.data(), data.size())) << e.Name;
      EXPECT_EQ(wintime::FileTimeToUnix(e.MTime), kFixedTime);
    }
    CKestrelDoc doc;
    doc.m_strArchivePath = dir / archive;
    doc.m_nArchiveType = kType7z;  // as the open decides it
    EXPECT_EQ(doc.List7z(), 1);
    EXPECT_TRUE(doc.m_bSfxCapable);
  }
}

// The Japanese folder name is what leads to code page 932, while the archive holds a Korean name.
// That code page has no Hangul, so a name converted through it would be lost; the comparison shows
// that the stored name is used directly.
TEST(List7zTest, KanaPathChoosesCodePageAndNamesStayAsStored) {
  TempDir dir;
  std::string folder = dir / "データ";
  Tree tree(folder + "/src");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf a.7z -C src 한글.txt a.txt", folder).exitCode, 0);
  CKestrelDoc doc;
  doc.m_strArchivePath = folder + "/a.7z";
  doc.m_nArchiveType = kType7z;  // as the open decides it
  ASSERT_EQ(doc.List7z(), 1);
  EXPECT_EQ(doc.m_nCodePage, 932);
  ASSERT_EQ(doc.m_entries.size(), 2u);
  EXPECT_EQ(doc.m_entries[0].m_szName, "한글.txt");  // not folded through code page 932
}

TEST(List7zTest, FailuresShowTheMessageAndLeaveNothingBehind) {
  TempDir dir;
  test::WriteFile(dir / "f.txt", "x");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf one.7z f.txt", dir.path()).exitCode, 0);
  // The length 6 is given explicitly for the signature. The archive gets past a signature check
  // and fails on the filler behind it.
  test::WriteFile(dir / "junk.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(100, 'j'));
  std::string one = test::ReadFile(dir / "one.7z");
  // A header claiming 2^40 bytes right after the start header.
  std::string huge = one.substr(0, 32);
  // The header size is a little-endian number at bytes 20 to 27. Byte 25 is its sixth byte, so a 1
  // there is worth 1 << 40.
  huge[20] = 0, huge[21] = 0, huge[22] = 0, huge[23] = 0, huge[24] = 0, huge[25] = 1;
  test::WriteFile(dir / "huge.7z", huge);

  // Counted before the first failure and again after the last, so a temporary file left by any of
  // the four paths shows up in the difference.
  size_t before = ScratchFileCount();
  for (const std::string& path : {dir / "missing.7z", dir / "junk.7z", dir / "huge.7z",
                                  test::SharedFixture("7z/malformed-1.7z")}) {
    SCOPED_TRACE(path);
    std::vector<std::string> messages;
    auto old = SetMessageHandler([&](const std::string& t, const std::string& c, unsigned) {
      messages.push_back(c + ": " + t);
      return IDOK;
    });
    CKestrelDoc doc;
    doc.m_strArchivePath = path;
    doc.m_nArchiveType = kType7z;  // as the open decides it
    EXPECT_EQ(doc.List7z(), 0);
    EXPECT_TRUE(doc.m_entries.empty());
    // The handler holds a reference to messages, a local of this round, so the old one is put back
    // before the ASSERT below can leave the test.
    SetMessageHandler(old);
    // One failure must give exactly one message: none would leave the user without a reason, and
    // two would mean that separate layers both report it.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string(kErrorCaption) + ": " + kUnsupportedFormatText);
  }
  EXPECT_EQ(ScratchFileCount(), before);
}

// Archives of nothing, as bsdtar and py7zr write them: both peers read them as empty, and so
// they are listed, with no row and no message, and extract as nothing, successfully. py7zr's
// default header is packed with LZMA2, which the engine does not decode: refused as not supported.
TEST(List7zTest, EmptyArchivesAgainstPeers) {
  // read says whether our side is expected to open the archive. It is false just for the header
  // packed with LZMA2, although the peers read that archive as well.
  struct Case {
    const char* label;
    std::string make;  // a shell command that writes e.7z
    bool read = true;
  };
  // filters is pasted into the constructor call, so it brings its own leading comma or is empty
  // for the default. The header mode is set before close(), which is when py7zr writes the header.
  auto py7zr = [](const std::string& filters, bool plainHeader) {
    return test::Quote(test::SystemPython()) + " -c \"import py7zr\nz = py7zr.SevenZipFile('e.7z', 'w'" + filters +
           ")\nz.encoded_header_mode = " + (plainHeader ? "False" : "True") + "\nz.close()\"";
  };
  const Case cases[] = {
      {"bsdtar, a start header alone", "bsdtar --format 7zip -cf e.7z -T /dev/null"},
      {"py7zr, plain header, a stored folder of nothing", py7zr(", filters=[{'id': py7zr.FILTER_COPY}]", true)},
      {"py7zr, plain header, an LZMA2 folder of nothing", py7zr("", true)},
      {"py7zr, header packed with LZMA2", py7zr("", false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each command writes to the same name, e.7z, so every case gets a folder of its own.
    TempDir dir;
    ASSERT_EQ(test::Run(c.make, dir.path()).exitCode, 0);
    const std::string archive = dir / "e.7z";
    // The peers are asked first and with ASSERT: if they don't find the archive empty, the case
    // doesn't test what its label says and our own result would prove nothing.
    auto peer = test::Run(test::Quote(test::SystemPython()) +
                          " -c 'import py7zr, sys; print(py7zr.SevenZipFile(sys.argv[1]).getnames())' " + Quote(archive));
    ASSERT_EQ(peer.out, "[]\n");
    auto bsdtar = test::Run("bsdtar -tf " + Quote(archive));
    ASSERT_EQ(bsdtar.exitCode, 0);
    ASSERT_EQ(bsdtar.out, "");

    // Both output streams are captured together, so an empty string proves that there was neither
    // a row nor a message.
    auto list = test::Run(Quote(Kdrive()) + " list " + Quote(archive) + " 2>&1");
    EXPECT_EQ(list.exitCode, c.read ? 0 : 1) << list.out;
    if (c.read) EXPECT_EQ(list.out, "");
    else EXPECT_NE(list.out.find(kUnsupportedFormatText), std::string::npos) << list.out;
    auto extract = test::Run(Quote(Kdrive()) + " extract " + Quote(archive) + " " + Quote(dir / "out") + " 2>&1");
    EXPECT_EQ(extract.exitCode, c.read ? 0 : 1) << extract.out;
    if (c.read) {
      EXPECT_EQ(extract.out, "");
    }
    // Extracting nothing may or may not create the target folder. Existence is tested first
    // because is_empty throws on a missing path.
    EXPECT_TRUE(!fs::Exists(dir / "out") || std::filesystem::is_empty(dir / "out"));

    std::vector<std::string> messages;
    auto old = SetMessageHandler([&](const std::string& t, const std::string&, unsigned) {
      messages.push_back(t);
      return IDOK;
    });
    CKestrelDoc doc;
    doc.m_strArchivePath = archive;
    doc.m_nArchiveType = kType7z;  // as the open decides it
    EXPECT_EQ(doc.List7z(), c.read ? 1 : 0);
    EXPECT_TRUE(doc.m_entries.empty());
    SetMessageHandler(old);
    // The document shows its message exactly when it returns 0; an empty archive that could be
    // read gives 1 and stays silent.
    EXPECT_EQ(messages, c.read ? std::vector<std::string>{} : std::vector<std::string>{kUnsupportedFormatText});
  }
}

// An encrypted header: the password is asked once, by the archive's name, and the files are
// listed as py7zr lists them; without it, or with a wrong one, one message and no row.
TEST(List7zTest, EncryptedHeaderAsksForThePasswordOnce) {
  TempDir dir;
  test::WriteFile(dir / "src/a.txt", "hello");
  test::WriteFile(dir / "src/sub/b.txt", "world");
  test::WriteFile(dir / "make.py",
                  "import py7zr, os, sys\n"
                  "os.chdir('src')\n"
                  "with py7zr.SevenZipFile('../hidden.7z', 'w', password='pw', header_encryption=True) as z:\n"
                  "    z.writeall('a.txt'); z.writeall('sub')\n");
  // Prints files only, since our listing has no folder entries either.
  test::WriteFile(dir / "names.py",
                  "import py7zr, sys\n"
                  "with py7zr.SevenZipFile(sys.argv[1], password=sys.argv[2]) as z:\n"
                  "    for f in z.list():\n"
                  "        if not f.is_directory: print(f.filename)\n");
  ASSERT_EQ(test::Run(Quote(test::SystemPython()) + " make.py", dir.path()).exitCode, 0);
  const std::pair<std::string, std::string> archives[] = {{dir / "hidden.7z", "pw"},
                                                          {test::SharedFixture("7z/aes-header.7z"), "12345678"}};
  for (const auto& [path, right] : archives) {
    auto oracle = test::Run(Quote(test::SystemPython()) + " names.py " + Quote(path) + " " + right, dir.path());
    ASSERT_EQ(oracle.exitCode, 0) << oracle.out;
    // With no names from the peer, the loop over them further down would check nothing and still
    // pass.
    ASSERT_FALSE(oracle.out.empty());
    const std::string name = fs::FileName(path);
    // The empty string stands for a user who gives no password. The prompt must appear once in
    // each of the three runs, so a wrong answer isn't followed by a second question.
    for (const std::string& password : {right, std::string(), std::string("wrong")}) {
      SCOPED_TRACE(name + " with \"" + password + "\"");
      auto r = test::Run(Quote(Kdrive()) + " list " + Quote(path) + " --password '" + password + "' 2>&1");
      const bool listed = password == right;
      EXPECT_EQ(test::Occurrences(r.out, "password asked for " + name + "\n"), 1u) << r.out;
      EXPECT_EQ(r.exitCode, listed ? 0 : 1) << r.out;
      EXPECT_EQ(test::Occurrences(r.out, "정확한 암호를 입력하여 주시기 바랍니다."), listed ? 0u : 1u) << r.out;
      // Each name is searched for together with the tab that ends the name column, so a mention of
      // the file elsewhere in the output doesn't count. The right password must give one row per
      // file and the other two none.
      std::istringstream names(oracle.out);
      for (std::string file; std::getline(names, file);)
        EXPECT_EQ(test::Occurrences(r.out, file + "\t"), listed ? 1u : 0u) << file << "\n" << r.out;
    }
  }
}

TEST(List7zTest, NoWindowIsEverCreated) {
  // The widget lists mean something only with a running QApplication, so its presence is checked
  // before anything is counted.
  ASSERT_NE(QApplication::instance(), nullptr);
  TempDir dir;
  test::WriteFile(dir / "f.txt", "x");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf a.7z f.txt", dir.path()).exitCode, 0);
  size_t widgetsBefore = size_t(QApplication::allWidgets().size());
  CKestrelDoc doc;
  doc.m_strArchivePath = dir / "a.7z";
  doc.m_nArchiveType = kType7z;  // as the open decides it
  EXPECT_EQ(doc.List7z(), 1);
  // Lets queued events run first, so a window that was to be created or shown later would also be
  // noticed by the two checks below.
  QApplication::processEvents();
  EXPECT_EQ(size_t(QApplication::allWidgets().size()), widgetsBefore);
  EXPECT_TRUE(QApplication::topLevelWindows().isEmpty());
}

}  // namespace
}  // namespace kestrel
