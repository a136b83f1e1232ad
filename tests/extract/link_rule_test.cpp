// Links, one rule in every format that stores them: listed with the length of the path they
// point to, never followed, never created as links, written as a small file holding that path,
// and named in the run's messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "extract/output/driver_messages.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

struct LinkCase {
  const char* label;
  const char* file;
  std::string command;  // runs in the work folder; the tree is in src/
};

std::string MakeLzh(const std::string& file, int level) {
  return test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_lzh.py") + " src " + file + " " +
         std::to_string(level);
}

std::vector<LinkCase> Cases() {
  return {
      {"gnu tar", "t.tar", "tar -C src -cf t.tar ."},
      {"pax tar in gzip", "p.tgz", "tar --format=pax -C src -czf p.tgz ."},
      {"zip with Unix modes", "z.zip", "cd src && zip -qry ../z.zip ."},
      {"7z", "s.7z", "bsdtar --format 7zip -C src -cf s.7z ."},
      {"iso with Rock Ridge", "r.iso", "genisoimage -quiet -R -o r.iso src"},
      {"lzh level 1 (Unix writer)", "l1.lzh", MakeLzh("l1.lzh", 1)},
      {"lzh level 2 (Unix writer)", "l2.lzh", MakeLzh("l2.lzh", 2)},
      {"rpm (cpio)", "c.rpm",
       "(cd src && find . | cpio --quiet -o -H newc > ../c.cpio) && " + test::SystemPython() + " " +
           Quote(test::SourceDir() + "/tests/fixtures/make_rpm.py") + " rpm c.rpm 0 c.cpio gzip"},
  };
}

// The size column of the listed row whose name ends in `leaf`, or -1.
long long ListedSize(const std::string& listing, const std::string& leaf) {
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cols;
    std::istringstream f(line);
    for (std::string c; std::getline(f, c, '\t');) cols.push_back(c);
    if (cols.size() == 5 && cols[0].size() >= leaf.size() &&
        cols[0].compare(cols[0].size() - leaf.size(), leaf.size(), leaf) == 0)
      return std::stoll(cols[2]);
  }
  return -1;
}

TEST(LinkRule, EveryFormatListsLinksAndWritesThemAsFilesHoldingTheirTarget) {
  test::TempDir dir;
  ASSERT_EQ(test::Run("mkdir -p src/sub && printf hello > src/a.txt && ln -s a.txt src/lnk && "
                      "ln -s ../../outside src/sub/up",
                      dir.path())
                .exitCode,
            0);
  for (const LinkCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    auto made = test::Run(c.command, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string archive = dir / c.file;
    auto listed = test::Run(Kdrive() + " list " + Quote(archive));
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_EQ(ListedSize(listed.out, "lnk"), 5) << listed.out;
    EXPECT_EQ(ListedSize(listed.out, "up"), 13) << listed.out;

    const std::string out = dir / (std::string("x-") + c.file);
    auto run = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(out));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(kLinksAsFilesText), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("lnk"), std::string::npos) << run.out;
    for (auto [leaf, target] : {std::pair{"lnk", "a.txt"}, std::pair{"sub/up", "../../outside"}}) {
      struct stat st{};
      ASSERT_EQ(lstat((out + "/" + leaf).c_str(), &st), 0) << leaf;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << leaf;
      EXPECT_EQ(test::ReadFile(out + "/" + leaf), target);
    }
    EXPECT_EQ(test::ReadFile(out + "/a.txt"), "hello");
  }
}

// Old tar writers gave a hard link the size of the file it names, with no data after it; a
// time field past any date a file can carry. Neither sinks the archive: the other members list
// and extract, the link gets the data of the file it names and the time is clamped.
TEST(LinkRule, OddTarMembersDoNotSinkTheArchive) {
  test::TempDir dir;
  const std::string tar = dir / "odd.tar";
  test::WriteFile(dir / "odd.py", R"(
import sys
def hdr(name, typ, size, link='', mtime=b'13350163000\0'):
    b = bytearray(512)
    b[0:len(name)] = name.encode()
    b[100:108] = b'0000644\0'; b[108:116] = b'0001750\0'; b[116:124] = b'0001750\0'
    b[124:136] = ('%011o\0' % size).encode()
    b[136:148] = mtime
    b[156] = ord(typ)
    b[157:157 + len(link)] = link.encode()
    b[148:156] = b' ' * 8
    b[148:156] = ('%06o\0 ' % sum(b)).encode()
    return bytes(b)
pad = lambda d: d + b'\0' * (-len(d) % 512)
out = hdr('a.txt', '0', 6) + pad(b'hello\n')
out += hdr('b.txt', '1', 6, 'a.txt')
out += hdr('t.txt', '0', 3, mtime=bytes([0x80, 0, 0, 0, 0x7f] + [0xff] * 7)) + pad(b'xyz')
out += hdr('c.txt', '0', 4) + pad(b'end\n') + b'\0' * 1024
open(sys.argv[1], 'wb').write(out)
)");
  auto made = test::Run(test::SystemPython() + " " + Quote(dir / "odd.py") + " " + Quote(tar));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  // GNU tar names the same members.
  EXPECT_EQ(test::Run("tar -tf " + Quote(tar)).out, "a.txt\nb.txt\nt.txt\nc.txt\n");
  auto listed = test::Run(Kdrive() + " list " + Quote(tar));
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_EQ(ListedSize(listed.out, "b.txt"), 6);
  EXPECT_EQ(ListedSize(listed.out, "c.txt"), 4);

  const std::string out = dir / "x";
  auto run = test::Run(Kdrive() + " extract " + Quote(tar) + " " + Quote(out));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(test::ReadFile(out + "/a.txt"), "hello\n");
  EXPECT_EQ(test::ReadFile(out + "/b.txt"), "hello\n");
  EXPECT_EQ(test::ReadFile(out + "/t.txt"), "xyz");
  EXPECT_EQ(test::ReadFile(out + "/c.txt"), "end\n");
}

}  // namespace
