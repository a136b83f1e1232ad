// Tar-family listing and extraction against GNU tar, bsdtar, gzip, bzip2, pbzip2 and compress.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "browser/kestrel_doc.h"
#include "common/folders.h"
#include "extract/output/damaged_text.h"
#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

int Sh(const std::string& cmd, const std::string& cwd = "") {
  auto r = test::Run(cmd, cwd);
  EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.out;
  return r.exitCode;
}

// A tree with long names (past the 100- and 155-byte header fields), empty files and folders,
// members of 4,096 and 4,097 bytes, an old time and a symlink (listed, and written as a file
// holding its target).
void MakeTree(const std::string& root) {
  std::string deep = root + "/src/" + std::string(60, 'd') + "/" + std::string(70, 'e') + "/" + std::string(40, 'f');
  Sh("mkdir -p " + Quote(deep) + " " + Quote(root + "/src/empty dir"));
  test::WriteFile(deep + "/" + std::string(90, 'n') + ".txt", test::RandomBytes(3000, 1));
  test::WriteFile(root + "/src/b4096", test::RandomBytes(4096, 2));
  test::WriteFile(root + "/src/c4097", test::RandomBytes(4097, 3));
  test::WriteFile(root + "/src/zero", "");
  test::WriteFile(root + "/src/text.txt", std::string(20000, 'k'));
  Sh("touch -d '1999-12-31 23:59:58' " + Quote(root + "/src/text.txt") + " && ln -s text.txt " +
     Quote(root + "/src/link"));
}

struct Archive {
  std::string label, file, command;  // command runs in root, makes `file` from src/
};

std::vector<Archive> TarArchives() {
  return {
      {"ustar", "a.tar",
       "tar --format=ustar -C src -cf a.tar . 2>/dev/null || tar --format=ustar -C src -cf a.tar text.txt b4096 c4097 "
       "zero 'empty dir'"},
      {"gnu", "g.tar", "tar --format=gnu -C src -cf g.tar ."},
      {"pax", "p.tar", "tar --format=pax -C src -cf p.tar ."},
      {"bsdtar", "b.tar", "bsdtar -C src -cf b.tar ."},
      {"tgz", "z.tgz", "tar --format=gnu -C src -czf z.tgz ."},
      {"tar.gz", "z.tar.gz", "tar --format=pax -C src -cf - . | gzip -9 > z.tar.gz"},
      {"tar.bz2", "j.tar.bz2", "tar -C src -cjf j.tar.bz2 ."},
      {"tbz2 by pbzip2", "m.tbz2", "tar -C src -cf - . | pbzip2 -c -b1 > m.tbz2"},
      {"tar.Z", "c.tar.Z", "tar -C src -cf - . | compress -c > c.tar.Z"},
      {"volume label", "v.tar", "tar -V 'Backup 1' -C src -cf v.tar ."},
      {"volume label in gzip", "v.tgz", "tar -V 'Backup 1' -C src -czf v.tgz ."},
  };
}

// "name<TAB>size<TAB>date time" for files, folders and links, as tar -tv --full-time shows them;
// a link's size is that of the path it points to.
std::string TarListing(const std::string& archive) {
  auto r = test::Run("(tar -tvf " + Quote(archive) + " --full-time 2>/dev/null)");
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string mode, owner, size, date, time, name;
    f >> mode >> owner >> size >> date >> time;
    std::getline(f, name);
    if (mode.empty() || (mode[0] != '-' && mode[0] != 'd' && mode[0] != 'l' && mode[0] != 'h'))
      continue;  // devices, and tar's complaints
    name = name.substr(name.find_first_not_of(' '));
    if (mode[0] == 'l' || mode[0] == 'h') {
      const std::string arrow = mode[0] == 'l' ? " -> " : " link to ";
      size_t at = name.find(arrow);
      size = std::to_string(name.size() - at - arrow.size());
      name.resize(at);
    }
    time = time.substr(0, 8);  // whole seconds, as the list shows them
    while (name.rfind("./", 0) == 0) name = name.substr(2);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") continue;
    out += name + "\t" + (mode[0] == 'd' ? "0" : size) + "\t" + date + " " + time + "\n";
  }
  return out;
}

// Turns symbolic links into files holding their target, with the link's time: what the link
// rule makes of them.
constexpr const char* kLinksToFiles =
    "for l; do t=$(readlink \"$l\"); m=$(stat -c %Y \"$l\"); rm \"$l\"; printf %s \"$t\" > \"$l\"; "
    "touch -d @$m \"$l\"; done";

std::string KdriveListing(const std::string& archive) {
  auto r = test::Run(Kdrive() + " list " + Quote(archive));
  EXPECT_EQ(r.exitCode, 0) << archive << "\n" << r.out;
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream f(line);
    for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
    if (cols.size() != 5) continue;
    std::string name = cols[0];
    while (name.rfind("./", 0) == 0) name = name.substr(2);
    if (name.empty() || name == ".") continue;
    out += name + "\t" + cols[2] + "\t" + cols[4] + "\n";
  }
  return out;
}

// Folder mtimes change as files land in them; files keep theirs.
std::string FileTimes(const std::string& dir) {
  return test::Run("cd " + Quote(dir) + " && find . -type f -printf '%P %s %Ts\\n' | sort").out;
}

}  // namespace

TEST(TarFamily, ListsWhatTarListsInEveryForm) {
  test::TempDir dir;
  MakeTree(dir.path());
  for (const Archive& a : TarArchives()) {
    ASSERT_EQ(Sh(a.command, dir.path()), 0) << a.label;
    std::string path = dir / a.file;
    EXPECT_EQ(KdriveListing(path), TarListing(path)) << a.label;
  }
}

TEST(TarFamily, ExtractsTheTreeTarExtracts) {
  test::TempDir dir;
  MakeTree(dir.path());
  for (const Archive& a : TarArchives()) {
    ASSERT_EQ(Sh(a.command, dir.path()), 0) << a.label;
    std::string ours = dir / ("ours-" + a.file), ref = dir / ("ref-" + a.file);
    Sh("mkdir -p " + Quote(ours) + " " + Quote(ref) + " && tar -C " + Quote(ref) + " -xf " + Quote(dir / a.file) +
       " && find " + Quote(ref) + " -type l -exec sh -c " + Quote(kLinksToFiles) + " sh {} +");
    auto r = test::Run(Kdrive() + " extract " + Quote(dir / a.file) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << a.label << "\n" << r.out;
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref)).out, "") << a.label;
    EXPECT_EQ(FileTimes(ours), FileTimes(ref)) << a.label;
  }
  // Nothing staged is left behind.
  EXPECT_EQ(test::Run("ls -A " + Quote(ProfileTempFolder())).out, "");
}

TEST(TarFamily, DateRepairBorrowsTheNextEntrysTime) {
  test::TempDir dir;
  test::WriteFile(dir / "make.py", R"PY(
import tarfile, io, sys
with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:
    for name, mtime in [('a', 1000000000), ('b', 1100000000), ('c', 0xFFFFFFFF), ('d', 1200000000), ('e', 0xFFFFFFFF)]:
        info = tarfile.TarInfo(name); info.size = 1; info.mtime = mtime
        t.addfile(info, io.BytesIO(b'x'))
)PY");
  ASSERT_EQ(Sh(test::SystemPython() + " " + Quote(dir / "make.py") + " " + Quote(dir / "t.tar")), 0);
  std::string listing = KdriveListing(dir / "t.tar");
  std::vector<std::string> dates;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) dates.push_back(line.substr(line.rfind('\t') + 1));
  ASSERT_EQ(dates.size(), 5u);
  EXPECT_EQ(dates[2], dates[3]);             // 2106 takes the next entry's time
  EXPECT_EQ(dates[4].substr(0, 4), "2106");  // the last one keeps its own
}

namespace {
std::string SingleContent() { return test::RandomBytes(30000, 4) + std::string(50000, 'q'); }
}  // namespace

// A single .gz or .bz2 file (every stream of a joined one) becomes one file named after it,
// with the archive's time.
TEST(TarFamily, SingleCompressedFilesExtractUnderTheirNames) {
  test::TempDir dir;
  std::string data = SingleContent();
  test::WriteFile(dir / "plain", data);
  Sh("gzip -c plain > notes.gzip.gz && gzip -c plain > DATA.GZ && bzip2 -c plain > two.bz2 && "
     "(pbzip2 -c -b1 plain; bzip2 -c plain) > joined.bz2 && touch -d '2001-02-03 04:05:06' DATA.GZ",
     dir.path());
  struct Case {
    std::string archive, output, content;
  } cases[] = {{"notes.gzip.gz", "notes.gzip", data},
               {"DATA.GZ", "DATA", data},
               {"two.bz2", "two", data},
               {"joined.bz2", "joined", data + data}};
  for (const auto& c : cases) {
    std::string out = dir / ("o-" + c.archive);
    auto r = test::Run(Kdrive() + " extract " + Quote(dir / c.archive) + " " + Quote(out));
    EXPECT_EQ(r.exitCode, 0) << c.archive << r.out;
    EXPECT_TRUE(test::ReadFile(out + "/" + c.output) == c.content) << c.archive;
    EXPECT_EQ(fs::ModTime(out + "/" + c.output), fs::ModTime(dir / c.archive)) << c.archive;
  }
}

TEST(TarFamily, CompressFilesOfEveryCodeWidth) {
  test::TempDir dir;
  std::string data = SingleContent();
  test::WriteFile(dir / "plain", data);
  for (int bits = 10; bits <= 16; ++bits)
    Sh("compress -b" + std::to_string(bits) + " -c plain > w" + std::to_string(bits) + ".Z", dir.path());
  // compress -b9 writes streams that its own -d calls corrupt once the 9-bit table is full, so
  // the 9-bit case is a file short enough never to fill it.
  test::WriteFile(dir / "short", data.substr(0, 200));
  Sh("compress -b9 -c short > w9.Z && compress -dc w9.Z | cmp - short", dir.path());
  for (int bits = 9; bits <= 16; ++bits) {
    std::string name = "w" + std::to_string(bits);
    EXPECT_EQ(test::Run(Kdrive() + " extract " + Quote(dir / (name + ".Z")) + " " + Quote(dir / "oz")).exitCode, 0);
    EXPECT_TRUE(test::ReadFile(dir / ("oz/" + name)) == (bits == 9 ? data.substr(0, 200) : data)) << bits;
    EXPECT_EQ(fs::ModTime(dir / ("oz/" + name)), fs::ModTime(dir / (name + ".Z"))) << bits;
  }
}

// DATA.GZ extracted beside itself gives DATA and leaves the archive as it was; a second run asks
// before replacing DATA and, answered no, keeps it.
TEST(TarFamily, SingleFileBesideItselfAsksBeforeReplacing) {
  test::TempDir dir;
  std::string data = SingleContent();
  test::WriteFile(dir / "plain", data);
  Sh("gzip -c plain > DATA.GZ", dir.path());
  std::string before = test::ReadFile(dir / "DATA.GZ");
  test::WriteFile(dir / "DATA", "mine");
  auto r = test::Run(Kdrive() + " extract " + Quote(dir / "DATA.GZ") + " " + Quote(dir.path()) + " --answer no");
  EXPECT_EQ(test::ReadFile(dir / "DATA"), "mine") << r.out;
  EXPECT_EQ(test::ReadFile(dir / "DATA.GZ"), before);
  test::Run(Kdrive() + " extract " + Quote(dir / "DATA.GZ") + " " + Quote(dir.path()) + " --answer yes");
  EXPECT_TRUE(test::ReadFile(dir / "DATA") == data);
  EXPECT_EQ(test::ReadFile(dir / "DATA.GZ"), before);
}

TEST(TarFamily, SingleRowsOfCompressedFiles) {
  test::TempDir dir;
  test::WriteFile(dir / "notes.txt", std::string(4000, 'a') + test::RandomBytes(600, 8));
  Sh("gzip -c notes.txt > notes.txt.gz && head -c 100 /dev/urandom > noise && gzip -c noise > noise.gz && "
     "compress -c notes.txt > readme.Z",
     dir.path());
  struct Case {
    const char* file;
    const char* name;
    bool decodedSize;
  } cases[] = {{"notes.txt.gz", "notes.txt", true}, {"noise.gz", "noise", false}, {"readme.Z", "readme", false}};
  for (const auto& c : cases) {
    CKestrelDoc doc;
    ASSERT_EQ(doc.OpenArchive(c.file, dir / c.file), 1) << c.file;
    doc.WaitForListing();
    ASSERT_TRUE(doc.LastListingOk()) << c.file;
    ASSERT_EQ(doc.GetListItems().size(), 1u) << c.file;
    const ArchiveListItem& row = doc.GetListItems()[0];
    uint64_t packed = *fs::FileSize(dir / c.file);
    EXPECT_EQ(row.m_strName, c.name);
    EXPECT_EQ(row.m_nPackedSize, packed);
    EXPECT_EQ(row.m_nSize, c.decodedSize ? 4600u : packed) << c.file;
    EXPECT_EQ(row.m_nRatio, c.decodedSize ? int(100 - packed * 100 / 4600) : 0) << c.file;
  }
}

namespace {

// Regular files under a folder: path -> content; a symbolic link counts as the file holding its
// target that the link rule makes of it.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::istringstream in(test::Run("cd " + Quote(root) + " 2>/dev/null && find . -type f -printf '%P\\n'").out);
  for (std::string line; std::getline(in, line);) files[line] = test::ReadFile(root + "/" + line);
  std::istringstream links(test::Run("cd " + Quote(root) + " 2>/dev/null && find . -type l -printf '%P\\t%l\\n'").out);
  for (std::string line; std::getline(links, line);) files[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  return files;
}

}  // namespace

// A cut archive lists and extracts what tar lists and extracts from the same cut file, less the
// member the cut runs through (tar leaves it partly written); the run fails with a message.
TEST(TarFamily, CutArchivesGiveWhatTarGives) {
  test::TempDir dir;
  MakeTree(dir.path());
  const auto source = FilesUnder(dir / "src");
  for (const Archive& a : TarArchives()) {
    ASSERT_EQ(Sh(a.command, dir.path()), 0) << a.label;
    std::string whole = test::ReadFile(dir / a.file);
    // A plain tar is cut inside a member's data, a compressed one in the middle of its stream.
    bool plainTar = a.file.size() > 4 && a.file.substr(a.file.size() - 4) == ".tar";
    std::string cut = dir / ("cut-" + a.file);
    test::WriteFile(cut, whole.substr(0, plainTar ? whole.find(std::string(1024, 'k')) : whole.size() / 2));

    // The browser lists the members tar lists, and says the archive is damaged.
    std::string want = TarListing(cut);
    std::vector<std::string> messages;
    auto old = SetMessageHandler([&](const std::string& text, const std::string&, unsigned) {
      messages.push_back(text);
      return IDOK;
    });
    CKestrelDoc doc;
    if (doc.OpenArchive(a.file, cut)) doc.WaitForListing();
    SetMessageHandler(old);
    ASSERT_EQ(messages.size(), 1u) << a.label;
    // Damaged even when nothing before the cut could be read: the decoder or the tar says so.
    EXPECT_EQ(messages[0], kDamagedArchiveText) << a.label;
    EXPECT_EQ(doc.LastListingOk(), !want.empty()) << a.label;
    std::string listing;
    for (const ArchiveEntry& e : doc.m_entries) {
      std::string name = e.m_szName;
      while (name.rfind("./", 0) == 0) name = name.substr(2);
      if (name.empty() || name == ".") continue;
      char date[64];
      const SYSTEMTIME& t = e.m_stModified;
      std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                    t.wSecond);
      listing += name + "\t" + std::to_string(e.m_nSize) + "\t" + date + "\n";
    }
    EXPECT_EQ(listing, want) << a.label;

    std::string ours = dir / ("ours-cut-" + a.file), ref = dir / ("ref-cut-" + a.file);
    test::Run("mkdir -p " + Quote(ref) + " && tar -C " + Quote(ref) + " -xf " + Quote(cut));
    auto r = test::Run(Kdrive() + " extract " + Quote(cut) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 1) << a.label;
    EXPECT_NE(r.out.find(kDamagedArchiveText), std::string::npos) << a.label << "\n" << r.out;
    const auto theirs = FilesUnder(ref), mine = FilesUnder(ours);
    for (const auto& [name, content] : theirs) {
      auto it = source.find(name);
      bool whole = it != source.end() && it->second == content;
      EXPECT_EQ(mine.count(name), whole ? 1u : 0u) << a.label << ": " << name;
      if (whole && mine.count(name)) {
        EXPECT_TRUE(mine.at(name) == content) << a.label << ": " << name;
      }
    }
    for (const auto& [name, content] : mine) EXPECT_EQ(theirs.count(name), 1u) << a.label << ": " << name;
  }
  EXPECT_EQ(test::Run("ls -A " + Quote(ProfileTempFolder())).out, "");
}

// Flipped bytes in a checked stream end the run as failed with a message; nothing is left in
// the scratch folder.
TEST(TarFamily, FlippedArchivesAreReportedDamaged) {
  test::TempDir dir;
  MakeTree(dir.path());
  std::vector<std::string> messages;
  auto old = SetMessageHandler([&](const std::string& text, const std::string&, unsigned) {
    messages.push_back(text);
    return IDOK;
  });
  for (const Archive& a : TarArchives()) {
    bool checked = a.file.find(".gz") != std::string::npos || a.file.find("bz2") != std::string::npos ||
                   a.file.find(".tgz") != std::string::npos;
    if (!checked) continue;
    ASSERT_EQ(Sh(a.command, dir.path()), 0);
    std::string flipped = test::ReadFile(dir / a.file);
    for (size_t i = flipped.size() / 3; i < flipped.size() / 3 + 8; ++i) flipped[i] ^= 0x5A;
    std::string path = dir / ("bad-" + a.file);
    test::WriteFile(path, flipped);
    messages.clear();
    ScriptedExtractHost host;
    CExtractProgressDialog dlg(&host);
    dlg.m_arrArchiveNames = {a.file};
    dlg.m_arrArchivePaths = {path};
    dlg.m_arrTargetFolders = {dir / "damaged-out"};
    dlg.m_bOpenFolder = false;
    dlg.RunToEnd();
    EXPECT_TRUE(dlg.Job().RunFailed()) << a.label;
    EXPECT_FALSE(host.messages.empty() && messages.empty()) << a.label;
  }
  SetMessageHandler(old);
  EXPECT_EQ(test::Run("ls -A " + Quote(ProfileTempFolder())).out, "");
}

TEST(TarFamily, TraversalNamesStayInsideTheTarget) {
  for (const char* suffix : {".tar", ".tgz", ".tar.bz2"}) {
    test::TempDir dir;
    std::string archive = dir / (std::string("t") + suffix);
    test::WriteFile(dir.path() + "/../make-" + (suffix + 1) + ".py", R"PY(
import tarfile, io, sys
mode = {'.tar': 'w', '.tgz': 'w:gz', '.tar.bz2': 'w:bz2'}[sys.argv[2]]
with tarfile.open(sys.argv[1], mode) as t:
    for name in sys.argv[3:]:
        info = tarfile.TarInfo(name); info.size = 4
        t.addfile(info, io.BytesIO(b'evil'))
)PY");
    std::string cmd = test::SystemPython() + " " + Quote(dir.path() + "/../make-" + (suffix + 1) + ".py") + " " +
                      Quote(archive) + " " + suffix;
    for (const auto& n : test::TraversalNames()) cmd += " " + Quote(n);
    ASSERT_EQ(Sh(cmd), 0);
    // '\' is a character of a tar name: "..\x" is a file of that name in the target.
    test::ExpectNoEscape(dir.path(), archive, 2);
    EXPECT_EQ(test::ReadFile(dir / "target/..\\x"), "evil");
  }
}

TEST(TarFamily, ArchiveInTheScratchFolderIsNeverOverwritten) {
  test::TempDir dir;
  MakeTree(dir.path());
  Sh("tar -C src -cf - . | compress -c > x.tar.Z && tar -C src -czf y.tgz .", dir.path());
  for (const char* name : {"x.tar.Z", "y.tgz"}) {
    std::string inScratch = ProfileTempFolder() + "/" + name;
    std::filesystem::copy_file(dir / name, inScratch);
    std::string before = test::ReadFile(inScratch);
    EXPECT_EQ(test::Run(Kdrive() + " extract " + Quote(inScratch) + " " + Quote(dir / "o")).exitCode, 0);
    EXPECT_EQ(test::Run(Kdrive() + " list " + Quote(inScratch)).exitCode, 0);
    EXPECT_TRUE(test::ReadFile(inScratch) == before) << name;
    std::filesystem::remove(inScratch);
  }
}

// gzip files whose header carries the extra field, name, comment and header CRC (as bgzip and
// dictzip write them) open in the browser and extract in the engine, single and tgz alike, also
// when only the content names the type.
TEST(TarFamily, GzipHeadersWithEveryOptionalField) {
  test::TempDir dir;
  MakeTree(dir.path());
  test::WriteFile(dir / "notes.txt", std::string(4000, 'a') + test::RandomBytes(600, 8));
  Sh("tar --format=gnu -C src -cf plain.tar .", dir.path());
  test::WriteFile(dir / "flag.py", R"PY(
import gzip, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
head = b'\x1f\x8b\x08\x1e' + struct.pack('<I', 1000000000) + b'\x00\x03'
head += struct.pack('<H', 6) + b'AB\x02\x00xy' + b'name.txt\x00' + b'a comment\x00'
head += struct.pack('<H', zlib.crc32(head) & 0xFFFF)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
out = head + c.compress(data) + c.flush() + struct.pack('<II', zlib.crc32(data), len(data))
assert gzip.decompress(out) == data
open(sys.argv[2], 'wb').write(out)
)PY");
  std::string py = test::SystemPython() + " flag.py ";
  ASSERT_EQ(
      Sh(py + "notes.txt notes.txt.gz && " + py + "plain.tar t.tgz && cp t.tgz t.dat && gzip -t notes.txt.gz t.tgz",
         dir.path()),
      0);

  CKestrelDoc doc;
  ASSERT_EQ(doc.OpenArchive("notes.txt.gz", dir / "notes.txt.gz"), 1);
  doc.WaitForListing();
  ASSERT_TRUE(doc.LastListingOk());
  ASSERT_EQ(doc.GetListItems().size(), 1u);
  EXPECT_EQ(doc.GetListItems()[0].m_nSize, 4600u);
  EXPECT_EQ(test::Run(Kdrive() + " extract " + Quote(dir / "notes.txt.gz") + " " + Quote(dir / "o1")).exitCode, 0);
  EXPECT_TRUE(test::ReadFile(dir / "o1/notes.txt") == test::ReadFile(dir / "notes.txt"));

  Sh("mkdir ref && tar -C ref -xf plain.tar && find ref -type l -exec sh -c " + Quote(kLinksToFiles) + " sh {} +",
     dir.path());
  for (const char* name : {"t.tgz", "t.dat"}) {
    EXPECT_EQ(KdriveListing(dir / name), TarListing(dir / "plain.tar")) << name;
    std::string ours = dir / (std::string("ours-") + name);
    auto r = test::Run(Kdrive() + " extract " + Quote(dir / name) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out;
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(dir / "ref")).out, "") << name;
  }
}

namespace {

// A tgz, tar.bz2 or tar.Z (by the name's suffix) of members in a known order: name -> content.
std::string MakeOrderedTar(const test::TempDir& dir, const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& members) {
  std::string tar = dir / (name + ".plain");
  std::string script = "import tarfile, io, sys\nwith tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n";
  for (size_t i = 0; i < members.size(); ++i)
    script += "    i = tarfile.TarInfo(" + Quote(members[i].first) + "); i.size = " +
              std::to_string(members[i].second.size()) + "; i.mtime = 1300000000 + " + std::to_string(i) +
              "; t.addfile(i, io.BytesIO(open(sys.argv[" + std::to_string(i + 2) + "], 'rb').read()))\n";
  test::WriteFile(dir / "ordered.py", script);
  std::string cmd = test::SystemPython() + " ordered.py " + Quote(tar);
  for (size_t i = 0; i < members.size(); ++i) {
    test::WriteFile(dir / ("m" + std::to_string(i)), members[i].second);
    cmd += " m" + std::to_string(i);
  }
  std::string pack = name.ends_with(".tgz") ? "gzip" : name.ends_with(".bz2") ? "bzip2" : "compress";
  Sh(cmd + " && " + pack + " -c " + Quote(tar) + " > " + Quote(dir / name), dir.path());
  return dir / name;
}

}  // namespace

// Extracting everything of a compressed tar writes members as the decoder reaches them: the
// overwrite question is asked for each existing file in archive order, "no" keeps the old file,
// and a cancel ends the archive there.
TEST(TarFamily, StreamedMembersAskBeforeReplacing) {
  for (const char* name : {"q.tgz", "q.tar.bz2", "q.tar.Z"}) {
    test::TempDir dir;
    std::string archive = MakeOrderedTar(dir, name,
                                         {{"a.txt", "new a"},
                                          {"sub/b.txt", test::RandomBytes(300000, 5)},
                                          {"c.txt", "new c"},
                                          {"d.txt", "new d"}});
    std::string target = dir / "out";
    for (const char* f : {"a.txt", "sub/b.txt", "c.txt", "d.txt"}) test::WriteFile(target + "/" + f, "old");
    ScriptedExtractHost host;
    host.overwriteAnswers = {{false, false, false}, {true, false, false}, {false, false, true}};
    CExtractProgressDialog dlg(&host);
    dlg.m_arrArchiveNames = {name};
    dlg.m_arrArchivePaths = {archive};
    dlg.m_arrTargetFolders = {target};
    dlg.m_bOpenFolder = false;
    dlg.RunToEnd();
    ASSERT_EQ(host.overwriteQuestions.size(), 3u) << name;
    EXPECT_EQ(host.overwriteQuestions[0].targetPath, target + "/a.txt");
    EXPECT_EQ(host.overwriteQuestions[1].targetPath, target + "/sub/b.txt");
    EXPECT_EQ(host.overwriteQuestions[1].entrySize, 300000u);
    EXPECT_EQ(host.overwriteQuestions[2].targetPath, target + "/c.txt");
    EXPECT_EQ(test::ReadFile(target + "/a.txt"), "old") << name;
    EXPECT_TRUE(test::ReadFile(target + "/sub/b.txt") == test::RandomBytes(300000, 5)) << name;
    EXPECT_EQ(fs::ModTime(target + "/sub/b.txt"), 1300000001) << name;
    EXPECT_EQ(test::ReadFile(target + "/c.txt"), "old") << name;
    EXPECT_EQ(test::ReadFile(target + "/d.txt"), "old") << name;
    EXPECT_TRUE(host.messages.empty()) << name;
  }
}

// The members' sizes are not known before the stream reaches them: free space is measured as they
// come, and the first member that does not fit ends the archive with the disk-full message.
TEST(TarFamily, StreamedMembersStopAtTheFirstThatDoesNotFit) {
  test::TempDir dir;
  std::string archive = MakeOrderedTar(dir, "room.tgz",
                                       {{"a", std::string(3000, 'a')},
                                        {"b", std::string(5000, 'b')},
                                        {"c", std::string(20000, 'c')},
                                        {"d", "d"}});
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  int probes = 0;
  dlg.m_freeSpaceProbe = [&](const std::string&) {
    ++probes;
    return std::optional<uint64_t>(9000);
  };
  dlg.m_arrArchiveNames = {"room.tgz"};
  dlg.m_arrArchivePaths = {archive};
  dlg.m_arrTargetFolders = {dir / "out"};
  dlg.m_bOpenFolder = false;
  dlg.RunToEnd();
  EXPECT_EQ(host.messages, std::vector<std::string>{"디스크 공간이 부족합니다."});
  EXPECT_TRUE(dlg.Job().RunFailed());
  EXPECT_EQ(test::ReadFile(dir / "out/b"), std::string(5000, 'b'));
  EXPECT_FALSE(fs::Exists(dir / "out/c"));
  EXPECT_FALSE(fs::Exists(dir / "out/d"));
  EXPECT_EQ(probes, 2);  // once at the start, once more when the measure ran short
}

// Sparse files as GNU tar stores them (old GNU maps with extension blocks, pax 0.0, 0.1 and 1.0)
// list with their full size and come out as tar -x writes them, holes as zeros, from a plain tar
// and from a compressed one.
TEST(TarFamily, SparseMembersComeOutAsTarWritesThem) {
  test::TempDir dir;
  test::WriteFile(dir / "make.py", R"PY(
import sys, os
os.makedirs(sys.argv[1] + '/' + 'l' * 120, exist_ok=True)
def sparse(name, pieces, size):
    with open(sys.argv[1] + '/' + name, 'wb') as f:
        for at, data in pieces:
            f.seek(at)
            f.write(data)
        f.truncate(size)
sparse('four', [(1 << 20, b'A' * 5000), (3 << 20, b'B' * 100)], 4 << 20)
sparse('many', [(i * 65536, b'x%d' % i * 300) for i in range(40)], 40 * 65536 + 4096)
sparse('holes', [], 1 << 20)
sparse('tail', [(1 << 20, b'T' * 10000)], (1 << 20) + 10000)
sparse('l' * 120 + '/long', [(200000, b'L' * 3000)], 300000)
)PY");
  ASSERT_EQ(Sh(test::SystemPython() + " " + Quote(dir / "make.py") + " " + Quote(dir / "src")), 0);
  const std::string members = "four many holes tail " + std::string(120, 'l') + "/long";
  struct Form {
    const char* file;
    std::string options;
  } forms[] = {{"gnu.tar", "--format=gnu"},
               {"pax00.tar", "--format=posix --sparse-version=0.0"},
               {"pax01.tar", "--format=posix --sparse-version=0.1"},
               {"pax10.tar", "--format=posix --sparse-version=1.0"}};
  for (const Form& f : forms) {
    ASSERT_EQ(Sh("tar -S " + f.options + " -C src -cf " + f.file + " " + members + " && gzip -c " + f.file + " > " +
                     f.file + ".gz",
                 dir.path()),
              0);
    std::string ref = dir / ("ref-" + std::string(f.file));
    Sh("mkdir -p " + Quote(ref) + " && tar -C " + Quote(ref) + " -xf " + Quote(dir / f.file));
    for (const std::string& archive : {std::string(f.file), std::string(f.file) + ".gz"}) {
      EXPECT_EQ(KdriveListing(dir / archive), TarListing(dir / f.file)) << archive;
      std::string ours = dir / ("ours-" + archive);
      auto r = test::Run(Kdrive() + " extract " + Quote(dir / archive) + " " + Quote(ours));
      EXPECT_EQ(r.exitCode, 0) << archive << "\n" << r.out;
      EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref) + " 2>&1").out, "") << archive;
    }
  }
}

// An archive with nothing in it lists empty and extracts nothing, with no message; a corrupt
// compressed tar is damaged, not of an unknown format. A file with no tar block at all (GNU tar:
// "does not look like a tar archive") stays unsupported.
TEST(TarFamily, EmptyAndCorruptArchivesSayWhatTheyAre) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", test::RandomBytes(20000, 12));
  Sh("tar cf empty.tar -T /dev/null && tar czf empty.tgz -T /dev/null && "
     "tar --format=pax -cf - -T /dev/null | bzip2 > empty.tar.bz2 && : > nothing.tar && "
     "tar -C src --mtime=@0 --owner=0 --group=0 --numeric-owner -cjf good.tar.bz2 a.txt",
     dir.path());
  test::WriteFile(dir / "junk.tar", test::RandomBytes(4096, 13));
  std::string bz2 = test::ReadFile(dir / "good.tar.bz2");
  bz2[bz2.size() / 2] = char(bz2[bz2.size() / 2] ^ 0x10);
  test::WriteFile(dir / "corrupt.tar.bz2", bz2);
  EXPECT_NE(test::Run("bzip2 -t " + Quote(dir / "corrupt.tar.bz2")).exitCode, 0);
  struct Case {
    const char* file;
    const char* message;  // nullptr: none, and the archive lists (empty) and extracts
  } cases[] = {{"empty.tar", nullptr},
               {"empty.tgz", nullptr},
               {"empty.tar.bz2", nullptr},
               {"corrupt.tar.bz2", kDamagedArchiveText},
               {"nothing.tar", kUnsupportedFormatText},
               {"junk.tar", kUnsupportedFormatText}};
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    auto old = SetMessageHandler([&](const std::string& text, const std::string&, unsigned) {
      messages.push_back(text);
      return IDOK;
    });
    CKestrelDoc doc;
    if (doc.OpenArchive(c.file, dir / c.file)) doc.WaitForListing();
    SetMessageHandler(old);
    EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}) << c.file;
    EXPECT_EQ(doc.LastListingOk(), c.message == nullptr) << c.file;
    EXPECT_TRUE(doc.m_entries.empty()) << c.file;
    auto r = test::Run(Kdrive() + " extract " + Quote(dir / c.file) + " " + Quote(dir / ("out-" + std::string(c.file))));
    EXPECT_EQ(r.exitCode, c.message ? 1 : 0) << c.file << "\n" << r.out;
    EXPECT_EQ(r.out.find(c.message ? c.message : ":") != std::string::npos, c.message != nullptr) << c.file << "\n" << r.out;
  }
}
