#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "common/folders.h"
#include "extract/output/damaged_text.h"
#include "formats/rpm_reader.h"
#include "platform/message.h"
#include "tests/support/damage.h"
#include "tests/extract/traversal_suite.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }
std::string Gen() { return test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_rpm.py"); }

// A tree with the cases that matter: nested folders, an empty file, a hidden file, binary data.
std::string MakeTree(const test::TempDir& dir) {
  std::string src = dir / "src";
  test::WriteFile(src + "/usr/bin/tool", test::RandomBytes(70000, 3));
  test::WriteFile(src + "/usr/share/doc/readme", "read me\n");
  test::WriteFile(src + "/empty", "");
  test::WriteFile(src + "/.profile", "export X=1\n");
  test::Run("touch -d '2007-03-01 13:05:09' " + Quote(src + "/usr/bin/tool"));
  return src;
}

// "name size" per member as kdrive lists them (folders too).
std::string OurListing(const std::string& archive) {
  auto r = test::Run(Kdrive() + " list " + Quote(archive));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::istringstream in(r.out);
  std::string line, out;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, packed, size;
    std::getline(f, name, '\t');
    std::getline(f, packed, '\t');
    std::getline(f, size, '\t');
    if (name != ".") lines.push_back(name + " " + size);
  }
  std::sort(lines.begin(), lines.end());
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string OracleListing(const std::string& command) {
  // cpio -itv: mode links owner group size month day time name
  return test::Run(command + " 2>/dev/null | awk '$NF != \".\" {n=$NF; sub(/^\\.\\//, \"\", n); "
                             "s=$5; if (substr($1,1,1)==\"d\") s=0; print n \" \" s}' | sort")
      .out;
}

void ExpectSameTree(const std::string& ours, const std::string& ref) {
  EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref)).out, "");
  std::string times = " -type f -printf '%P %T@\\n' | sort";
  EXPECT_EQ(test::Run("find " + Quote(ours) + times).out, test::Run("find " + Quote(ref) + times).out);
}

}  // namespace

TEST(Cpio, ListsAndExtractsLikeCpio) {
  test::TempDir dir;
  std::string src = MakeTree(dir);
  for (const char* format : {"newc", "crc", "odc"}) {
    std::string archive = dir / (std::string(format) + ".cpio");
    ASSERT_EQ(test::Run("find . | cpio -o -H " + std::string(format) + " > " + Quote(archive), src).exitCode, 0);
    EXPECT_EQ(OurListing(archive), OracleListing("cpio -itv < " + Quote(archive))) << format;
    std::string ours = dir / (std::string("ours-") + format), ref = dir / (std::string("ref-") + format);
    auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::filesystem::create_directories(ref);
    test::Run("cpio -idm < " + Quote(archive), ref);
    ExpectSameTree(ours, ref);
    EXPECT_EQ(test::ReadFile(ours + "/.profile"), "export X=1\n");
  }
}

// newc and crc store a hard-linked file's data once, with its last name: every name lists with
// the file's size and comes out with its data, as cpio -i writes them; so in a package.
TEST(Cpio, HardLinkedNamesAllGetTheData) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/d/a", test::RandomBytes(5000, 7));
  test::WriteFile(src + "/e", "other\n");
  test::WriteFile(src + "/z1", "");
  ASSERT_EQ(test::Run("ln d/a d/b && ln d/a c && ln z1 z2", src).exitCode, 0);
  std::vector<std::string> archives;
  for (const char* format : {"newc", "crc"}) {
    archives.push_back(dir / (std::string(format) + ".cpio"));
    ASSERT_EQ(test::Run("find . | sort | cpio -o -H " + std::string(format) + " > " + Quote(archives.back()), src).exitCode, 0);
  }
  archives.push_back(dir / "links.rpm");
  ASSERT_EQ(test::Run(Gen() + " rpm " + Quote(archives.back()) + " 5 " + Quote(dir / "newc.cpio")).exitCode, 0);
  for (const std::string& archive : archives) {
    std::string ours = archive + ".ours", ref = archive + ".ref";
    std::filesystem::create_directories(ref);
    test::Run("cat " + Quote(dir / "newc.cpio") + " | cpio -idm", ref);
    std::string sizes = test::Run("cd " + Quote(ref) + " && find . -mindepth 1 -printf '%P %s %y\\n' | "
                                  "awk '{print $1 \" \" ($3 == \"d\" ? 0 : $2)}' | sort").out;
    EXPECT_EQ(OurListing(archive), sizes) << archive;
    auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << archive << "\n" << r.out;
    ExpectSameTree(ours, ref);
  }
  test::ExpectReaderSurvivesDamage(formats::MakeRpmReader, test::ReadFile(dir / "crc.cpio"));
}

// The crc format's checksum is checked: a flipped data byte makes the member damaged (cpio -i
// says so too), and the others still come out.
TEST(Cpio, CrcChecksumMismatchIsDamage) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a", std::string(3000, 'a'));
  test::WriteFile(src + "/b", test::RandomBytes(3000, 9));
  std::string archive = dir / "crc.cpio";
  ASSERT_EQ(test::Run("printf 'a\\nb\\n' | cpio -o -H crc > " + Quote(archive), src).exitCode, 0);
  std::string bytes = test::ReadFile(archive);
  bytes[bytes.find(std::string(100, 'a')) + 50] = 'A';
  test::WriteFile(archive, bytes);
  std::filesystem::create_directories(dir / "ref");
  EXPECT_NE(test::Run("cpio -idm < " + Quote(archive), dir / "ref").out.find("checksum error"), std::string::npos);
  auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(dir / "ours"));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(kDamagedArchiveText), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "ours/a"));
  EXPECT_TRUE(test::ReadFile(dir / "ours/b") == test::ReadFile(src + "/b"));
}

// cpio writes the crc format's checksum for regular files only (0 for a symbolic link, whose
// data is its target): a link is not damage.
TEST(Cpio, CrcLinksAreNotChecked) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a", "hello\n");
  ASSERT_EQ(test::Run("ln -s a lnk", src).exitCode, 0);
  std::string archive = dir / "crc.cpio";
  ASSERT_EQ(test::Run("printf 'a\\nlnk\\n' | cpio -o -H crc > " + Quote(archive), src).exitCode, 0);
  auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(dir / "ours"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(test::ReadFile(dir / "ours/lnk"), "a");
  EXPECT_EQ(test::ReadFile(dir / "ours/a"), "hello\n");
}

TEST(Rpm, ToolBuiltAndSynthesizedPackages) {
  test::TempDir dir;
  std::string src = MakeTree(dir);
  // A real package from rpmbuild with a gzip payload.
  std::string top = dir / "rpmbuild";
  test::WriteFile(top + "/package.rpmrecipe",
                  "Name: kestrel-test\nVersion: 1\nRelease: 1\nSummary: t\nLicense: none\nBuildArch: noarch\n"
                  "%description\nt\n%install\nmkdir -p %{buildroot}/opt/t\ncp -a " + src +
                      "/. %{buildroot}/opt/t/\n%files\n/opt/t\n");
  auto built = test::Run("rpmbuild -bb --quiet --define '_topdir " + top +
                         "' --define '_binary_payload w9.gzdio' --define '__os_install_post %{nil}' " +
                         "--define '_build_id_links none' " + Quote(top + "/package.rpmrecipe"));
  ASSERT_EQ(built.exitCode, 0) << built.out;
  std::string pkg = test::Run("find " + Quote(top + "/RPMS") + " -name '*.rpm' | head -1").out;
  pkg.pop_back();
  // Each package with the command that gives its cpio payload: rpm2cpio reads only signature type 5,
  // so the synthesized ones are checked against the payload they were made from.
  std::vector<std::pair<std::string, std::string>> packages = {{pkg, "rpm2cpio " + Quote(pkg)}};
  ASSERT_EQ(test::Run("find . | cpio -o -H newc > ../payload.cpio", src).exitCode, 0);
  for (int sig : {0, 1, 5}) {
    std::string p = dir / ("sig" + std::to_string(sig) + ".rpm");
    ASSERT_EQ(test::Run(Gen() + " rpm " + Quote(p) + " " + std::to_string(sig) + " " + Quote(dir / "payload.cpio")).exitCode, 0);
    packages.push_back({p, "cat " + Quote(dir / "payload.cpio")});
  }
  for (const auto& [p, payload] : packages) {
    EXPECT_EQ(OurListing(p), OracleListing(payload + " | cpio -itv")) << p;
    std::string ours = p + ".ours", ref = p + ".ref";
    auto r = test::Run(Kdrive() + " extract " + Quote(p) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::filesystem::create_directories(ref);
    test::Run(payload + " | cpio -idm", ref);
    ExpectSameTree(ours, ref);
  }
  // Nothing is staged in the scratch folder.
  EXPECT_EQ(test::Run("ls -A " + Quote(ProfileTempFolder())).out, "");
}

// Payloads we do not read are refused with the message.
TEST(Rpm, PayloadsNotReadHereAreRefused) {
  test::TempDir dir;
  std::string src = MakeTree(dir);
  ASSERT_EQ(test::Run("find . | cpio -o -H newc > ../payload.cpio", src).exitCode, 0);
  std::string xz = dir / "xz.rpm", zstd = dir / "zstd.rpm";
  ASSERT_EQ(test::Run(Gen() + " rpm " + Quote(xz) + " 0 " + Quote(dir / "payload.cpio") + " xz").exitCode, 0);
  test::WriteFile(dir / "zstd.payload", std::string("\x28\xb5\x2f\xfd", 4) + test::RandomBytes(500, 4));
  ASSERT_EQ(test::Run(Gen() + " rpm " + Quote(zstd) + " 5 " + Quote(dir / "zstd.payload") + " none").exitCode, 0);
  for (const std::string& p : {xz, zstd}) {
    for (const std::string& args : {" list " + Quote(p), " extract " + Quote(p) + " " + Quote(p + ".out")}) {
      auto r = test::Run(Kdrive() + args);
      EXPECT_EQ(r.exitCode, 1) << args;
      EXPECT_NE(r.out.find("지원되지 않는 파일 형식입니다."), std::string::npos) << args;
    }
  }
}

namespace {
// A package of the test tree with signature type 5 and a gzip payload.
std::string MakePackage(const test::TempDir& dir) {
  std::string src = MakeTree(dir);
  EXPECT_EQ(test::Run("find . | cpio -o -H newc > ../payload.cpio", src).exitCode, 0);
  std::string pkg = dir / "p.rpm";
  EXPECT_EQ(test::Run(Gen() + " rpm " + Quote(pkg) + " 5 " + Quote(dir / "payload.cpio")).exitCode, 0);
  return pkg;
}
}  // namespace

// A package cut inside its lead or headers is refused; one cut inside its payload gives the
// members before the cut whole, with the damaged-archive message, listing and extracting alike.
TEST(Rpm, CutPackagesFailWithAMessage) {
  test::TempDir dir;
  std::string bytes = test::ReadFile(MakePackage(dir));
  struct Case {
    size_t cut;
    const char* message;
  } cases[] = {{50, kUnsupportedFormatText},
               {100, kUnsupportedFormatText},
               {140, kUnsupportedFormatText},
               {bytes.size() / 2, kDamagedArchiveText},
               {bytes.size() - 10, kDamagedArchiveText}};
  for (const auto& c : cases) {
    std::string p = dir / ("cut" + std::to_string(c.cut) + ".rpm");
    test::WriteFile(p, bytes.substr(0, c.cut));
    for (const std::string& args : {" list " + Quote(p), " extract " + Quote(p) + " " + Quote(p + ".out")}) {
      auto r = test::Run(Kdrive() + args);
      EXPECT_EQ(r.exitCode, 1) << args << "\n" << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << args << "\n" << r.out;
    }
    // What came out is whole.
    std::istringstream files(test::Run("cd " + Quote(p + ".out") + " 2>/dev/null && find . -type f").out);
    for (std::string f; std::getline(files, f);)
      EXPECT_TRUE(test::ReadFile(p + ".out/" + f) == test::ReadFile(dir / ("src/" + f))) << c.cut << " " << f;
  }
}

TEST(Rpm, DamagedCopiesEndWithAStatus) {
  test::TempDir dir;
  test::ExpectReaderSurvivesDamage(formats::MakeRpmReader, test::ReadFile(MakePackage(dir)));
}

TEST(Rpm, TraversalEntriesStayInsideTheTarget) {
  test::TempDir dir;
  std::string cpio = dir / "evil.cpio";
  ASSERT_EQ(test::Run(Gen() + " cpio " + Quote(cpio) + " ../x=1 a/../../x=2 '..\\x=3' /etc/x=4 good=5").exitCode, 0);
  std::string pkg = dir / "evil.rpm";
  ASSERT_EQ(test::Run(Gen() + " rpm " + Quote(pkg) + " 0 " + Quote(cpio)).exitCode, 0);
  std::filesystem::remove(cpio);
  // '\' is a character of a cpio name: "..\x" is a file of that name in the target.
  test::ExpectNoEscape(dir.path(), pkg, 2);
  EXPECT_EQ(test::ReadFile(dir / "target/..\\x"), "3");
  test::ExpectSymlinkNotFollowed(dir.path(), pkg, "good");
}
