// Names as real tools write them: every character a Linux name can hold comes out as the peer
// gives it, '\' parts folders only in DOS-born formats, the type follows the last extension, a
// zip behind other data opens, and a byte the code page cannot read costs only itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "browser/doc_views.h"
#include "browser/kestrel_doc.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

// Name handling must not lean on the locale: every kdrive run is made under each of these.
const char* const kLocales[] = {"C", "C.UTF-8"};

test::CommandResult KdriveIn(const char* locale, const std::string& args) {
  return test::Run(std::string("env LANG=") + locale + " LC_ALL=" + locale + " " + Kdrive() + " " + args);
}

void Sh(const std::string& cmd, const std::string& cwd = "") {
  auto r = test::Run(cmd, cwd);
  ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.out;
}

// Names kdrive lists, without a leading "./".
std::set<std::string> ListedNames(const std::string& listing) {
  std::set<std::string> names;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::string name = line.substr(0, line.find('\t'));
    while (name.rfind("./", 0) == 0) name = name.substr(2);
    if (!name.empty() && name != ".") names.insert(name);
  }
  return names;
}

// Every file under a folder with its bytes, by its path there.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), root).string()] = test::ReadFile(e.path());
  return files;
}

class TreeViews : public IDocViews {
 public:
  std::vector<std::string> nodes;
  void ShowTree(const std::string&, const std::vector<FolderNode>& n) override {
    nodes.clear();
    for (const auto& node : n) nodes.push_back(node.FullPath());
  }
  void RefreshList() override {}
  void SelectTreeNode(int) override {}
  std::vector<std::string> SelectedRowNames() override { return {}; }
};

std::vector<std::string> RootRows(const CKestrelDoc& doc) {
  std::vector<std::string> rows;
  for (const auto& r : doc.GetListItems()) rows.push_back((r.m_strType == "Folder" ? "[" : "") + r.m_strName);
  return rows;
}

// Opens an archive as the browser does and gives its folder tree and root rows.
void BrowserListing(const std::string& path, std::vector<std::string>* nodes, std::vector<std::string>* rows) {
  SetMessageHandler([](const std::string& t, const std::string&, unsigned) {
    ADD_FAILURE() << t;
    return IDOK;
  });
  CKestrelDoc doc;
  TreeViews views;
  doc.SetViews(&views);
  ASSERT_TRUE(doc.OpenArchive(std::filesystem::path(path).filename().string(), path)) << path;
  doc.WaitForListing();
  SetMessageHandler(nullptr);
  *nodes = views.nodes;
  *rows = RootRows(doc);
  std::sort(rows->begin(), rows->end());
}

// What the browser should show for a tree on disk: the folder paths and the root rows.
void ExpectedBrowser(const std::map<std::string, std::string>& tree, std::vector<std::string>* nodes,
                     std::vector<std::string>* rows) {
  std::set<std::string> n, r;
  for (const auto& [path, bytes] : tree) {
    for (size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1)) n.insert(path.substr(0, cut));
    r.insert(path.find('/') == std::string::npos ? path : "[" + path.substr(0, path.find('/')));
  }
  nodes->assign(n.begin(), n.end());
  rows->assign(r.begin(), r.end());
}

}  // namespace

// tar, cpio and bsdtar keep ':', '?', '*', '|', '<', '>' and '\' in names; so do the listing and
// extraction, and the browser's tree splits only on '/'.
TEST(NameRules, PosixArchivesKeepEveryCharacterALinuxNameHolds) {
  test::TempDir dir;
  const std::string src = dir / "src";
  const std::vector<std::string> files = {
      "a:b?c*d<e>f|g.txt", "Dpkg::Compression::Process.3perl.gz", "system-systemd\\x2dcryptsetup.slice",
      "dir\\with\\backslash/inner.txt", "..\\up.txt", "plain/sub/f.txt"};
  for (size_t i = 0; i < files.size(); ++i) test::WriteFile(src + "/" + files[i], "content " + std::to_string(i));
  const std::string kTarList = "tar --quoting-style=literal -tf";
  struct Kind {
    std::string file, make, list, unpack;  // made in src; unpacked in the reference folder
  } kinds[] = {
      {"g.tar", "tar --format=gnu --no-unquote -cf ../g.tar -- * '..\\up.txt'", kTarList, "tar -xf"},
      {"p.tar.gz", "tar --format=pax --no-unquote -czf ../p.tar.gz -- * '..\\up.txt'", kTarList, "tar -xf"},
      // bsdtar takes "a:" for a drive and stores "b?c*..."; what it stored is what comes out.
      {"b.tar.bz2", "bsdtar -cjf ../b.tar.bz2 -- * '..\\up.txt'", kTarList, "tar -xf"},
      {"n.cpio", "find * '..\\up.txt' | cpio --quiet -o -H newc > ../n.cpio", "cpio --quiet -it <",
       "cpio --quiet -id <"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    Sh(k.make, src);
    const std::string archive = dir / k.file, ref = dir / ("ref-" + k.file);
    Sh("mkdir -p " + Quote(ref) + " && cd " + Quote(ref) + " && " + k.unpack + " " + Quote(archive));
    std::set<std::string> refNames;
    for (std::string name : ListedNames(test::Run(k.list + " " + Quote(archive)).out)) {
      while (!name.empty() && name.back() == '/') name.pop_back();
      if (!name.empty() && name != ".") refNames.insert(name);
    }
    const std::map<std::string, std::string> refTree = TreeOf(ref);
    ASSERT_TRUE(refTree.count("dir\\with\\backslash/inner.txt") && refTree.count("..\\up.txt"));
    for (const char* locale : kLocales) {
      SCOPED_TRACE(locale);
      auto listed = KdriveIn(locale, "list " + Quote(archive));
      ASSERT_EQ(listed.exitCode, 0) << listed.out;
      EXPECT_EQ(ListedNames(listed.out), refNames);
      const std::string ours = dir / ("ours-" + std::string(locale) + "-" + k.file);
      auto r = KdriveIn(locale, "extract " + Quote(archive) + " " + Quote(ours));
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(TreeOf(ours), refTree);
    }
    std::vector<std::string> nodes, rows, wantNodes, wantRows;
    BrowserListing(archive, &nodes, &rows);
    ExpectedBrowser(refTree, &wantNodes, &wantRows);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, wantNodes);
    EXPECT_EQ(rows, wantRows);
  }
}

// In a POSIX archive "a\\b" and "a/b" are two members: choosing one extracts that one alone
// (the double-click open shows the last file written, so it would show the other one).
TEST(NameRules, APosixSelectionTellsBackslashFromSlash) {
  test::TempDir dir;
  const std::string src = dir / "src";
  test::WriteFile(src + "/a\\b", "backslash");
  test::WriteFile(src + "/a/b", "slash");
  const struct {
    const char* file;
    std::string make;
  } kinds[] = {{"t.tar", "tar --no-unquote -cf ../t.tar 'a\\b' a/b"},
               {"n.cpio", "printf '%s\\n' 'a\\b' a/b | cpio --quiet -o -H newc > ../n.cpio"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.file);
    Sh(k.make, src);
    for (const char* name : {"a\\b", "a/b"}) {
      SCOPED_TRACE(name);
      const std::string out = dir / ("out-" + std::string(k.file) + "-" + std::to_string(name[1] == '/'));
      auto r = KdriveIn("C.UTF-8", "extract " + Quote(dir / k.file) + " " + Quote(out) + " --select " + Quote(name));
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(TreeOf(out), (std::map<std::string, std::string>{{name, test::ReadFile(src + "/" + name)}}));
    }
  }
}

// Zip is DOS-born: '\' parts folders there, in the tree and on disk alike; the other characters
// stay, as unzip keeps them.
TEST(NameRules, ZipKeepsCharactersAndSplitsOnBackslash) {
  test::TempDir dir;
  const std::string src = dir / "src";
  test::WriteFile(src + "/a:b?c*d<e>f|g.txt", "one");
  test::WriteFile(src + "/Dpkg::Compression::Process.3perl.gz", "two");
  Sh("zip -q ../tool.zip -- *", src);
  Sh(test::SystemPython() + " -c " + Quote("import zipfile, sys\n"
                                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                           "    z.writestr('win\\\\path\\\\f.txt', b'three')\n"
                                           "    z.writestr('x|y.txt', b'four')\n") +
     " " + Quote(dir / "dos.zip"));
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    const std::string ours = dir / ("ours-" + std::string(locale)), ref = dir / "ref";
    Sh("rm -rf " + Quote(ref) + " && unzip -q -d " + Quote(ref) + " " + Quote(dir / "tool.zip"));
    auto r = KdriveIn(locale, "extract " + Quote(dir / "tool.zip") + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(TreeOf(ours), TreeOf(ref));
    const std::string dos = dir / ("dos-" + std::string(locale));
    r = KdriveIn(locale, "extract " + Quote(dir / "dos.zip") + " " + Quote(dos));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::ReadFile(dos + "/win/path/f.txt"), "three");
    EXPECT_EQ(test::ReadFile(dos + "/x|y.txt"), "four");
  }
  std::vector<std::string> nodes, rows;
  BrowserListing(dir / "dos.zip", &nodes, &rows);
  EXPECT_EQ(nodes, (std::vector<std::string>{"win", "win/path"}));
  EXPECT_EQ(rows, (std::vector<std::string>{"[win", "x|y.txt"}));
}

// A compressed file is named by its last extension: a gzipped zip is a gzip file, and so on.
TEST(NameRules, TypeFollowsTheLastExtension) {
  test::TempDir dir;
  const std::string src = dir / "src";
  test::WriteFile(src + "/f.txt", test::RandomBytes(5000, 7));
  Sh("zip -q ../photos.zip f.txt && gcab -c ../setup.cab f.txt && genisoimage -quiet -o ../disk.iso .", src);
  Sh("gzip -c photos.zip > photos.zip.gz && gzip -c setup.cab > setup.cab.gz && compress -c disk.iso > disk.iso.Z",
     dir.path());
  for (const std::string& inner : {std::string("photos.zip"), std::string("setup.cab"), std::string("disk.iso")}) {
    const std::string packed = inner + (inner == "disk.iso" ? ".Z" : ".gz");
    SCOPED_TRACE(packed);
    auto listed = KdriveIn("C", "list " + Quote(dir / packed));
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    const std::string out = dir / ("out-" + packed);
    auto r = KdriveIn("C", "extract " + Quote(dir / packed) + " " + Quote(out));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::ReadFile(out + "/" + inner), test::ReadFile(dir / inner));
  }
}

// Padding or a program before the zip: read with the offsets corrected, as unzip reads it, by
// the browser's listing and by extraction; the self-extractors this suite makes open too.
TEST(NameRules, ZipAfterOtherDataOpens) {
  test::TempDir dir;
  const std::string src = dir / "src";
  test::WriteFile(src + "/a.txt", test::RandomBytes(70000, 3));
  test::WriteFile(src + "/sub/b.txt", "bee");
  Sh("zip -q -r ../plain.zip a.txt sub", src);
  Sh("head -c 3000 /dev/urandom > padded.zip && cat plain.zip >> padded.zip && cp padded.zip adjusted.zip && "
     "zip -q -A adjusted.zip",
     dir.path());
  auto made = test::Run(Kdrive() + " sfx " + Quote(dir / "plain.zip") + " " + Quote(dir / "setup.exe"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  ASSERT_TRUE(std::filesystem::exists(dir / "setup.exe")) << made.out;
  const std::string ref = dir / "ref";
  Sh("unzip -q -d " + Quote(ref) + " " + Quote(dir / "plain.zip"));
  auto plain = test::Run(Kdrive() + " list " + Quote(dir / "plain.zip"));
  ASSERT_EQ(plain.exitCode, 0);
  std::vector<std::string> plainNodes, plainRows;
  BrowserListing(dir / "plain.zip", &plainNodes, &plainRows);
  for (const char* name : {"padded.zip", "adjusted.zip", "setup.exe"}) {
    SCOPED_TRACE(name);
    auto listed = test::Run(Kdrive() + " list " + Quote(dir / name));
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_EQ(listed.out, plain.out);
    std::vector<std::string> nodes, rows;
    BrowserListing(dir / name, &nodes, &rows);
    EXPECT_EQ(nodes, plainNodes);
    EXPECT_EQ(rows, plainRows);
    const std::string ours = dir / ("ours-" + std::string(name));
    auto r = test::Run(Kdrive() + " extract " + Quote(dir / name) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(TreeOf(ours), TreeOf(ref));
  }
}

// A byte the name's encoding cannot read becomes one '?' and the rest of the name stays: gcab
// flags the bytes of a cp949 name as UTF-8.
TEST(NameRules, UnreadableBytesCostOnlyThemselves) {
  test::TempDir dir;
  const std::string src = dir / "src";
  const std::string raw = "cp949-\xC7\xD1\xB1\xDB.txt";  // "한글" in cp949
  test::WriteFile(src + "/" + raw, "hi");
  Sh("gcab -c ../names.cab *", src);
  // One '?' a byte that starts no character; "\xD1\xB1" happens to be one (U+0471).
  const std::string want = "cp949-?\xD1\xB1?.txt";
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    auto listed = KdriveIn(locale, "list " + Quote(dir / "names.cab"));
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\t')), "\\" + want);
    const std::string out = dir / (std::string("out-") + locale);
    auto r = KdriveIn(locale, "extract " + Quote(dir / "names.cab") + " " + Quote(out));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::ReadFile(out + "/" + want), "hi");
  }
}

// Archives peers made of Korean and other non-ASCII names, marked by nothing: listed and
// extracted with the names they were made from, under any locale. Info-ZIP and genisoimage store
// the bytes the names have on disk (CP949 on a Korean system, UTF-8 here); jlha stores them in
// Shift-JIS, which a name holding kana reads with.
TEST(NameRules, UnmarkedNamesFromPeersReadAsWhatTheyAre) {
  struct Case {
    const char* what;
    int diskCodePage;  // the names' bytes on disk
    std::vector<std::string> names;
    const char* archive;
    const char* make;  // run in the source folder, $A the archive
  } cases[] = {
      {"Info-ZIP, CP949 names that read as UTF-8 too", 949, {"치킨.txt", "큰1.txt"}, "cp.zip", "zip -qr \"$A\" ."},
      {"Info-ZIP, CP949 names and a folder", 949, {"홈/보고서.txt", "보고서.txt", "큰1.txt"}, "cpdir.zip", "zip -qr \"$A\" ."},
      {"Info-ZIP, UTF-8 names of two-byte characters", cp::kUtf8, {"café.txt", "Ωmega.txt", "naïve.txt"}, "u8.zip",
       "zip -qr \"$A\" ."},
      {"Info-ZIP, UTF-8 Korean names", cp::kUtf8, {"치킨.txt", "홈/보고서.txt"}, "u8k.zip", "zip -qr \"$A\" ."},
      {"genisoimage, CP949 names", 949, {"치킨.txt", "큰1.txt", "홈/보고서.txt"}, "cp.iso",
       "genisoimage -quiet -iso-level 4 -o \"$A\" ."},
      {"genisoimage, UTF-8 names", cp::kUtf8, {"치킨.txt", "café.txt", "홈/보고서.txt"}, "u8.iso",
       "genisoimage -quiet -iso-level 4 -o \"$A\" ."},
      {"jlha, Shift-JIS names", cp::kUtf8, {"Ωmega.txt", "カナ.txt"}, "カナ.lzh", "env LC_ALL=C.UTF-8 jlha ayq \"$A\" *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string src = dir / "src";
    std::map<std::string, std::string> want;
    for (const std::string& n : c.names) {
      test::WriteFile(src + "/" + cp::FromUtf8(n, c.diskCodePage), n);
      want[n] = n;
    }
    // Made with bytes for names, as a Korean system's tools write them.
    Sh("export LANG=C LC_ALL=C; A=" + Quote(dir / c.archive) + "; timeout 120 " + c.make, src);
    std::set<std::string> files;
    for (const auto& [name, data] : want) files.insert(name);
    for (const char* locale : kLocales) {
      SCOPED_TRACE(locale);
      auto listed = KdriveIn(locale, "list " + Quote(dir / c.archive));
      ASSERT_EQ(listed.exitCode, 0) << listed.out;
      std::set<std::string> names;
      for (std::string n : ListedNames(listed.out)) {
        std::replace(n.begin(), n.end(), '\\', '/');
        if (n.front() == '/') n.erase(0, 1);
        if (n.back() == '/') n.pop_back();
        if (want.count(n)) names.insert(n);
        else EXPECT_TRUE(n == "홈") << n;  // the folder
      }
      EXPECT_EQ(names, files);
      const std::string out = dir / (std::string("out-") + locale);
      auto r = KdriveIn(locale, "extract " + Quote(dir / c.archive) + " " + Quote(out));
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(TreeOf(out), want);
    }
  }
}
