// The tar, tgz and tar.bz2 writers, read back by GNU tar, bsdtar, python's tarfile, gzip, bzip2
// and our own reader; adds, stops and failures against the archive they started from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "common/folders.h"
#include "create/create_messages.h"
#include "create/tar_writer.h"
#include "create/write_workers.h"
#include "io/crc32.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;
namespace create = kestrel::create;

namespace {

CommandResult Sh(const std::string& line) { return Run(line); }

// Quote makes the code one shell word, but args is pasted in as it stands, so callers must quote
// each argument themselves.
CommandResult Python(const std::string& code, const std::string& args) {
  return Run(Quote(SystemPython()) + " -c " + Quote(code) + " " + args);
}

// Every member as python's tarfile reads it (it checks each header's checksum):
// "name size mtime mode type" per line; the compression is found by content.
std::string PyMembers(const std::string& archive) {
  // oct() writes the mode as 0o600, and the type is the raw flag byte, '0' for a plain file. The
  // one-byte file of the first test therefore reads "f1 1 1234567890 0o600 0".
  CommandResult r = Python(
      "import sys, tarfile\n"
      "for m in tarfile.open(sys.argv[1]):\n"
      "    print(m.name, m.size, m.mtime, oct(m.mode), m.type.decode())\n",
      Quote(archive));
  // This is EXPECT because ASSERT cannot be used in a function that returns a value. After a
  // failure the output is still returned, so the caller's comparison shows it too.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

// Where the member data of the (decompressed) tar stream ends, as tarfile sees it.
uint64_t PyMembersEnd(const std::string& archive) {
  // getmembers() makes tarfile read through to the end mark, which leaves offset just past the
  // last member's padded data. A single 700-byte file gives 512 + 1024 = 1536. That is where an
  // added header must begin.
  CommandResult r = Python("import sys, tarfile\nt = tarfile.open(sys.argv[1])\nt.getmembers()\nprint(t.offset)",
                           Quote(archive));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // stoull stops at the newline print adds, and throws if the output does not begin with a number.
  return std::stoull(r.out);
}

// The tar stream inside an archive of any of the three types.
std::string TarStream(const std::string& archive) {
  // The packing is found from the first bytes, not from the archive's name, and whatever is
  // neither gzip nor bzip2 is taken as a plain tar. Both decompress calls also read through
  // members or streams joined end to end. The bytes travel as hex because python's stdout takes
  // text here and a tar is full of zero bytes.
  CommandResult r = Python(
      "import sys, gzip, bz2\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "d = gzip.decompress(d) if d[:2] == b'\\x1f\\x8b' else bz2.decompress(d) if d[:3] == b'BZh' else d\n"
      "sys.stdout.write(d.hex())",
      Quote(archive));
  EXPECT_EQ(r.exitCode, 0);
  return Unhex(r.out);
}

// Each word brings its own leading blank, so the result can be put straight after another
// argument, and an empty list adds nothing.
std::string Args(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += " " + Quote(w);
  return out;
}

// The extra text is not quoted, so it can hold several options at once, as in "--add --type tgz".
CommandResult Create(const std::string& archive, const std::string& base, const std::vector<std::string>& sources,
                     const std::string& extra = "") {
  return Kdrive("create " + Quote(archive) + " " + Quote(base) + Args(sources) + " " + extra);
}

// A header block's checksum as the format defines it: the unsigned byte sum with the field as blanks.
std::string ExpectedChecksumField(const std::string& block) {
  unsigned sum = 0;
  // The cast keeps bytes above 0x7F positive where char is signed. Without it a header with Korean
  // name bytes would give too small a sum.
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : uint8_t(block[i]);
  char text[9];
  // The sum cannot pass 512 * 255 = 130560, which is 377000 in octal, so seven digits are enough
  // and the field comes out as exactly eight bytes with its NUL.
  std::snprintf(text, sizeof text, "%07o", sum);
  return std::string(text, 7) + '\0';
}

const char* kTypes[] = {"tar", "tgz", "tbz"};
// What is neither tar nor tgz gets the full .tar.bz2. A bare .bz2 would be renamed by the writer
// (see TarBz2NamesSayTar), and the tests would then look for the archive under the wrong name.
std::string Suffix(const std::string& type) { return type == "tar" ? ".tar" : type == "tgz" ? ".tgz" : ".tar.bz2"; }

}  // namespace

TEST(TarWriter, HeaderAndPaddingBytes) {
  TempDir dir;
  struct Case {
    size_t size;
    const char* sizeField;
    size_t archiveSize;  // header, data padded to 512, two end blocks
    mode_t mode;         // the file's own permission bits, stored as they are
    const char* modeField;
  };
  // The sizes sit around the block edges: 1 byte fills up to one block, 512 needs no padding, 0
  // has no data block, and 1000 takes two. The size fields are octal, so 512 is written 1000 and
  // 1000 is written 1750.
  const Case cases[] = {
      {1, "00000000001", 512 + 512 + 1024, 0600, "0000600"},
      {512, "00000001000", 512 + 512 + 1024, 0755, "0000755"},
      {0, "00000000000", 512 + 1024, 0640, "0000640"},
      {1000, "00000001750", 512 + 1024 + 1024, 0444, "0000444"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string file = dir / ("f" + std::to_string(c.size));
    WriteFile(file, std::string(c.size, 'x'));
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    SetMtime(file, 1234567890);
    std::string archive = dir / ("f" + std::to_string(c.size) + ".tar");
    ASSERT_EQ(Create(archive, dir.path(), {file}).exitCode, 0);
    std::string bytes = ReadFile(archive);
    ASSERT_EQ(bytes.size(), c.archiveSize);
    std::string h = bytes.substr(0, 512);
    EXPECT_EQ(h.substr(0, h.find('\0')), "f" + std::to_string(c.size));
    EXPECT_EQ(h.substr(100, 8), std::string(c.modeField) + '\0');
    // Owner and group are stored as 0, whoever runs the test. The length 8 must be given because a
    // string built from the bare literal would stop at its first NUL and be one byte short.
    EXPECT_EQ(h.substr(108, 8), std::string("0000000\0", 8));
    EXPECT_EQ(h.substr(116, 8), std::string("0000000\0", 8));
    EXPECT_EQ(h.substr(124, 12), std::string(c.sizeField) + '\0');
    // 11145401322 is 1234567890 in octal, the time set on the file above.
    EXPECT_EQ(h.substr(136, 12), std::string("11145401322") + '\0');
    EXPECT_EQ(h.substr(148, 8), ExpectedChecksumField(h));
    EXPECT_EQ(h[156], '0');
    // 355 is what remains of the 512-byte header after the type flag at offset 156.
    EXPECT_EQ(h.substr(157), std::string(355, '\0')) << "v7: no magic, no names, no prefix";
    EXPECT_EQ(bytes.substr(512, c.size), std::string(c.size, 'x'));
    // This covers the padding and the end blocks together. For the one-byte file that is 511 +
    // 1024 = 1535 zero bytes.
    EXPECT_EQ(bytes.substr(512 + c.size), std::string(bytes.size() - 512 - c.size, '\0'));
    char mode[8];
    std::snprintf(mode, sizeof mode, "0o%o", unsigned(c.mode));
    EXPECT_EQ(PyMembers(archive), "f" + std::to_string(c.size) + " " + std::to_string(c.size) + " 1234567890 " + mode + " 0\n");
  }
}

TEST(TarWriter, PeersListAndExtractWhatWasStored) {
  TempDir dir;
  std::string base = dir / "src";
  WriteFile(base + "/a.txt", "alpha\n");
  WriteFile(base + "/sub/deeper/b.bin", RandomBytes(70001, 3));
  WriteFile(base + "/sub/빈.txt", "");
  // Real permission bits, folders too, and an empty folder, as tar itself stores them.
  ASSERT_TRUE(kestrel::fs::CreateFolders(base + "/empty"));
  // The modes are set one by one so that the expected listing does not depend on the umask the
  // test runs under.
  ASSERT_EQ(::chmod((base + "/a.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((base + "/sub/deeper/b.bin").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((base + "/sub/빈.txt").c_str(), 0644), 0);
  for (const char* folder : {"/empty", "/sub"}) ASSERT_EQ(::chmod((base + folder).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((base + "/sub/deeper").c_str(), 0700), 0);
  SetMtime(base + "/a.txt", 946684799);  // 1999-12-31 23:59:59 UTC
  SetMtime(base + "/sub/deeper/b.bin", 1700000000);
  SetMtime(base + "/sub/빈.txt", 0);
  // The folders get their times after everything in them has been created, because creating an
  // entry would move its folder's time to now.
  for (const char* folder : {"/empty", "/sub", "/sub/deeper"}) SetMtime(base + folder, 1500000000);
  // The base folder is the only source and has no entry of its own; names are relative to it.
  // Entries come in name order, and a folder stands before what it holds.
  const std::string expectedList =
      "-rw------- 0/0 6 1999-12-31 23:59:59 a.txt\n"
      "drwxr-xr-x 0/0 0 2017-07-14 02:40:00 empty/\n"
      "drwxr-xr-x 0/0 0 2017-07-14 02:40:00 sub/\n"
      "drwx------ 0/0 0 2017-07-14 02:40:00 sub/deeper/\n"
      "-rwxr-xr-x 0/0 70001 2023-11-14 22:13:20 sub/deeper/b.bin\n"
      "-rw-r--r-- 0/0 0 1970-01-01 00:00:00 sub/빈.txt\n";
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    std::string archive = dir / (std::string("out") + Suffix(type));
    ASSERT_EQ(Create(archive, base, {base}, std::string("--type ") + type).exitCode, 0);
    // TZ fixes the printed times, and tr squeezes the blanks GNU tar uses to line up its columns.
    // The exit code is that of tr, so a failure of tar itself shows in the comparison of the text.
    CommandResult gnu = Sh("TZ=UTC tar --full-time -tvf " + Quote(archive) + " | tr -s ' '");
    ASSERT_EQ(gnu.exitCode, 0) << gnu.out;
    EXPECT_EQ(gnu.out, expectedList);
    // bsdtar lists in the manner of ls -l, with the size in column 5 and, after three columns of
    // date, the name in column 9.
    CommandResult bsd = Sh("bsdtar -tvf " + Quote(archive) + " | awk '{print $5, $9}'");
    EXPECT_EQ(bsd.out, "6 a.txt\n0 empty/\n0 sub/\n0 sub/deeper/\n70001 sub/deeper/b.bin\n0 sub/빈.txt\n");
    CommandResult ours = Kdrive("list " + Quote(archive));
    ASSERT_EQ(ours.exitCode, 0) << ours.out;
    // Both numbers after the name are the file's own size for all three types; the size after
    // compression does not appear here.
    EXPECT_NE(ours.out.find("sub/deeper/b.bin\t70001\t70001"), std::string::npos) << ours.out;
    for (const std::string& extractor : {std::string("tar -xf"), std::string("bsdtar -xf")}) {
      std::string out = dir / "x";
      // The folder is emptied for each extractor, or files left by the first could hide what the
      // second failed to write.
      Sh("rm -rf " + Quote(out) + " && mkdir " + Quote(out));
      CommandResult x = Sh("cd " + Quote(out) + " && " + extractor + " " + Quote(archive));
      EXPECT_EQ(x.exitCode, 0) << x.out;
      // diff -r compares names and contents only. Modes and times are covered by the GNU tar
      // listing above.
      EXPECT_EQ(Sh("diff -r " + Quote(base) + " " + Quote(out)).exitCode, 0) << extractor;
    }
    std::string out = dir / "ours";
    Sh("rm -rf " + Quote(out));
    CommandResult x = Kdrive("extract " + Quote(archive) + " " + Quote(out));
    EXPECT_EQ(x.exitCode, 0) << x.out;
    EXPECT_EQ(Sh("diff -r " + Quote(base) + " " + Quote(out)).exitCode, 0);
  }
}

TEST(TarWriter, LongNamesStayInTheirFieldsAndReadBackWhole) {
  TempDir dir;
  std::string base = dir / "src";
  // A ustar header can split a path at a '/' into a prefix of up to 155 bytes and a name of up to
  // 100. The last path has 302 bytes: split at its first '/' it leaves 201 for the name, and at
  // its second it needs 201 for the prefix, so neither split fits.
  const std::vector<std::string> names = {
      std::string(99, 'a'),                                          // the v7 field
      std::string(100, 'b'),                                         // no room for the NUL: long-name record
      std::string(60, 'p') + "/" + std::string(99, 'n'),             // ustar prefix and name
      std::string(150, 'q') + "/" + std::string(100, 'm'),           // prefix 150, name exactly 100
      std::string(160, 'r') + "/" + std::string(10, 's'),            // prefix too long: long-name record
      std::string(200, 'c'),                                         // no '/': long-name record
      std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f'),
  };
  std::string expected, listed;
  for (const std::string& n : names) {
    // Each file holds the first three characters of its own name, which is where the size 3 in the
    // expected lines comes from.
    WriteFile(base + "/" + n, n.substr(0, 3));
    ::chmod((base + "/" + n).c_str(), 0644);
    SetMtime(base + "/" + n, 1000000000);
  }
  // The files are named one by one instead of through their folder. The archive then keeps the
  // order of this list and has no folder entries, as the expected text requires.
  std::vector<std::string> sources;
  for (const std::string& n : names) {
    sources.push_back(base + "/" + n);
    expected += n + " 3 1000000000 0o644 0\n";
    listed += n + "\n";
  }
  std::string archive = dir / "long.tar";
  ASSERT_EQ(Create(archive, base, sources).exitCode, 0);
  EXPECT_EQ(PyMembers(archive), expected);
  EXPECT_EQ(Sh("tar -tf " + Quote(archive)).out, listed);
  EXPECT_EQ(Sh("bsdtar -tf " + Quote(archive)).out, listed);
  CommandResult ours = Kdrive("list " + Quote(archive));
  for (const std::string& n : names) EXPECT_NE(ours.out.find(n + "\t3\t3"), std::string::npos) << n;
  std::string out = dir / "x";
  Sh("mkdir " + Quote(out));
  EXPECT_EQ(Sh("cd " + Quote(out) + " && tar -xf " + Quote(archive)).exitCode, 0);
  EXPECT_EQ(Sh("diff -r " + Quote(base) + " " + Quote(out)).exitCode, 0);
}

// Only the header: the data of a sparse tar file is never written.
TEST(TarWriter, SizesOf8GiBAndMoreReadBackThroughThePeers) {
  TempDir dir;
  const uint64_t k8GiB = uint64_t(8) << 30;
  struct Case {
    uint64_t size;
    std::string field;
  };
  // Eleven octal digits reach 8^11 - 1, one byte below 8 GiB. From there on the field starts with
  // 0x80 and holds the size as a big-endian binary number: 8 GiB is 2^33, so 02 stands just above
  // the low four bytes, and one more GiB with 3 bytes makes those 40 00 00 03.
  const Case cases[] = {
      {k8GiB - 1, std::string("77777777777\0", 12)},
      {k8GiB, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
      {(uint64_t(9) << 30) + 3, std::string("\x80\0\0\0\0\0\0\x02\x40\0\0\x03", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // No mode is passed here, and the listing below expects 0644 for it.
    std::string header = create::TarHeaders("big.bin", c.size, 1600000000);
    ASSERT_EQ(header.size(), 512u);
    EXPECT_EQ(header.substr(124, 12), c.field);
    std::string archive = dir / "big.tar";
    WriteFile(archive, header);
    // Growing the file leaves a hole that reads as zeros, which serves as both the data and the
    // two end blocks. For 8 GiB - 1 the data rounds up to 8 GiB, so the file is 8 GiB + 1536 bytes
    // long and takes hardly any disk space.
    ASSERT_EQ(::truncate(archive.c_str(), off_t(512 + (c.size + 511) / 512 * 512 + 1024)), 0);
    std::string size = std::to_string(c.size);
    EXPECT_EQ(Sh("tar -tvf " + Quote(archive) + " | awk '{print $3}'").out, size + "\n");
    EXPECT_EQ(Sh("bsdtar -tvf " + Quote(archive) + " | awk '{print $5}'").out, size + "\n");
    EXPECT_EQ(PyMembers(archive), "big.bin " + size + " 1600000000 0o644 0\n");
    CommandResult ours = Kdrive("list " + Quote(archive));
    EXPECT_NE(ours.out.find("big.bin\t" + size + "\t" + size), std::string::npos) << ours.out;
  }
}

TEST(TarWriter, AddsFollowTheLastMemberOfTarsFromEveryWriter) {
  TempDir dir;
  std::string base = dir / "src";
  WriteFile(base + "/old1.txt", "one");
  WriteFile(base + "/" + std::string(120, 'L') + ".txt", RandomBytes(5000, 1));
  WriteFile(dir / "new/new.txt", "fresh");
  std::string ours = dir / "ours.tar";
  ASSERT_EQ(Create(ours, base, {base}).exitCode, 0);
  // Our old writer's archives ended at the last member's data, without end blocks.
  std::string noEnd = dir / "noend.tar";
  std::string oursBytes = ReadFile(ours);
  // The last 1024 bytes are the two end blocks. The copy is made before the loop adds to ours.tar,
  // so both cases start from the same members.
  WriteFile(noEnd, oursBytes.substr(0, oursBytes.size() - 1024));
  // Writers give a size past the octal field in a pax record and leave the field 0: so here,
  // for a small member, with python's tarfile writing the record.
  WriteFile(dir / "paxsize.py", R"PY(
import io, sys, tarfile
out = io.BytesIO()
with tarfile.open(fileobj=out, mode='w', format=tarfile.PAX_FORMAT) as t:
    info = tarfile.TarInfo('sized.bin'); info.size = 1000; info.pax_headers = {'size': '1000'}
    t.addfile(info, io.BytesIO(b'S' * 1000))
d = bytearray(out.getvalue())
h = d.find(b'sized.bin', 512)
d[h + 124:h + 136] = b'00000000000\0'
d[h + 148:h + 156] = b' ' * 8
d[h + 148:h + 156] = b'%06o\0 ' % sum(d[h:h + 512])
open(sys.argv[1], 'wb').write(d)
)PY");
  struct Case {
    // An empty make means the archive was already written above; otherwise it is the command that
    // produces it.
    const char* what;
    std::string archive, make;
  };
  const Case cases[] = {
      {"python, the size in a pax record", dir / "paxsize.tar",
       Quote(SystemPython()) + " " + Quote(dir / "paxsize.py") + " " + Quote(dir / "paxsize.tar")},
      {"GNU tar", dir / "gnu.tar", "tar -cf " + Quote(dir / "gnu.tar") + " -C " + Quote(base) + " ."},
      {"GNU tar, pax", dir / "pax.tar",
       "tar --format=pax -cf " + Quote(dir / "pax.tar") + " -C " + Quote(base) + " ."},
      {"bsdtar", dir / "bsd.tar", "bsdtar -cf " + Quote(dir / "bsd.tar") + " -C " + Quote(base) + " ."},
      {"ours", ours, ""},
      {"ours without end blocks", noEnd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.make.empty()) {
      ASSERT_EQ(Sh(c.make).exitCode, 0);
    }
    std::string before = ReadFile(c.archive);
    // The end has to be measured before the add, which moves it. In the pax record case the
    // header's own field says 0, so a writer trusting that field would put the new header over the
    // 1000 bytes of data, while tarfile counts the size from the record.
    uint64_t end = PyMembersEnd(c.archive);
    std::string oldMembers = PyMembers(c.archive);
    CommandResult r = Create(c.archive, dir / "new", {dir / "new/new.txt"}, "--add");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string after = ReadFile(c.archive);
    EXPECT_EQ(after.substr(0, end), before.substr(0, end)) << "old members byte for byte";
    // The five bytes of new.txt take one header and one data block. GNU tar fills its archives up
    // with zeros to a multiple of 10240 bytes, so the exact size also shows that the old tail was
    // replaced and not kept.
    EXPECT_EQ(after.size(), end + 512 + 512 + 1024) << "new header right after the old data, two end blocks";
    std::string members = PyMembers(c.archive);
    EXPECT_EQ(members.substr(0, oldMembers.size()), oldMembers);
    EXPECT_NE(members.find("new.txt 5 "), std::string::npos) << members;
    EXPECT_NE(Sh("tar -tf " + Quote(c.archive)).out.find("new.txt\n"), std::string::npos);
    EXPECT_NE(Sh("bsdtar -tf " + Quote(c.archive)).out.find("new.txt\n"), std::string::npos);
  }
}

// Tars joined with cat: the browser lists the members behind the first end mark, so an add
// keeps them too and puts the new ones behind the last.
TEST(TarWriter, AddsKeepTheMembersBehindAnInnerEndMark) {
  TempDir dir;
  WriteFile(dir / "s1/one.txt", "one");
  WriteFile(dir / "s2/two.txt", RandomBytes(3000, 4));
  WriteFile(dir / "new/new.txt", "fresh");
  ASSERT_EQ(Sh("tar -cf " + Quote(dir / "a.tar") + " -C " + Quote(dir / "s1") + " one.txt && tar -cf " +
               Quote(dir / "b.tar") + " -C " + Quote(dir / "s2") + " two.txt && cat " + Quote(dir / "a.tar") + " " +
               Quote(dir / "b.tar") + " > " + Quote(dir / "joined"))
                .exitCode,
            0);
  // Each pack command writes the joined tar to its output. The flags end in f because the
  // archive's name follows them directly, which makes "-tizf name" or "-xizf name" once the letter
  // in front is added.
  const struct {
    const char* type;
    std::string pack, flags;  // GNU tar's own flags for the type; -i reads on past an end mark
  } cases[] = {{"tar", "cat", "if"}, {"tgz", "gzip -c", "izf"}, {"tbz", "bzip2 -c", "ijf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::string archive = dir / (std::string("j") + Suffix(c.type));
    ASSERT_EQ(Sh(c.pack + " " + Quote(dir / "joined") + " > " + Quote(archive)).exitCode, 0);
    CommandResult r = Create(archive, dir / "new", {dir / "new/new.txt"}, "--add");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // With -i this listing holds whether or not an inner end mark is left.
    // AddsKeepTheMembersOfJoinedTars below lists without it.
    EXPECT_EQ(Sh("tar -t" + c.flags + " " + Quote(archive)).out, "one.txt\ntwo.txt\nnew.txt\n");
    CommandResult ours = Kdrive("list " + Quote(archive));
    EXPECT_NE(ours.out.find("two.txt\t3000\t3000"), std::string::npos) << ours.out;
    EXPECT_EQ(Sh("mkdir -p " + Quote(dir / "x") + " && tar -x" + c.flags + " " + Quote(archive) + " -C " +
                 Quote(dir / "x") + " two.txt")
                  .exitCode,
              0);
    // The expected bytes are made again from the same size and seed, so they must match the call
    // that wrote two.txt.
    EXPECT_TRUE(ReadFile(dir / "x/two.txt") == RandomBytes(3000, 4));
  }
}

TEST(TarWriter, CompressedFramingAndAddsKeepTheOldTarStream) {
  TempDir dir;
  std::string base = dir / "src";
  WriteFile(base + "/a.txt", std::string(20000, 'a'));
  WriteFile(base + "/r.bin", RandomBytes(40000, 9));
  WriteFile(dir / "new/n.txt", "n");
  struct Case {
    const char* type;
    std::string archive, test, list, gnuMade;
  };
  // An empty gnuMade has our writer make the archive; otherwise the GNU tar command does. Both
  // ways must give a.txt and then r.bin, since one listing is expected of either.
  const Case cases[] = {
      {"tgz", dir / "x.tgz", "gzip -t", "tar -tzf", ""},
      {"tgz", dir / "y.tar.gz", "gzip -t", "tar -tzf", ""},
      {"tgz", dir / "gnu.tgz", "gzip -t", "tar -tzf", "tar -czf"},
      {"tbz", dir / "x.tar.bz2", "bzip2 -t", "tar -tjf", ""},
      {"tbz", dir / "gnu.tar.bz2", "bzip2 -t", "tar -tjf", "tar -cjf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    if (c.gnuMade.empty())
      ASSERT_EQ(Create(c.archive, base, {base}, std::string("--type ") + c.type).exitCode, 0);
    else
      ASSERT_EQ(Sh(c.gnuMade + " " + Quote(c.archive) + " -C " + Quote(base) + " a.txt r.bin").exitCode, 0);
    std::string bytes = ReadFile(c.archive);
    if (std::string(c.type) == "tgz" && c.gnuMade.empty()) {
      // The flag byte and the four time bytes are zero, so neither a file name nor a time is
      // stored in the gzip header.
      EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0b", 10));
      // The trailer: CRC-32 and size of the tar stream, as gzip -lv reports them.
      std::string tar = TarStream(c.archive);
      // The first line of gzip -lv is a heading. On the second, column 2 is the CRC and column 7
      // the unpacked size, because the date takes three columns.
      CommandResult lv = Sh("gzip -lv " + Quote(c.archive) + " | awk 'NR==2 {print $2, $7}'");
      char crc[9];
      // The width of 8 keeps leading zeros, which gzip prints as well.
      std::snprintf(crc, sizeof crc, "%08x", kestrel::io::Crc32Of(tar.data(), tar.size()));
      EXPECT_EQ(lv.out, std::string(crc) + " " + std::to_string(tar.size()) + "\n");
    }
    EXPECT_EQ(Sh(c.test + " " + Quote(c.archive)).exitCode, 0);
    EXPECT_EQ(Sh(c.list + " " + Quote(c.archive)).out, "a.txt\nr.bin\n");

    // The unpacked streams are compared, not the archives' own bytes, because an add may pack the
    // same tar data differently.
    std::string oldTar = TarStream(c.archive);
    uint64_t end = PyMembersEnd(c.archive);
    CommandResult r = Create(c.archive, dir / "new", {dir / "new/n.txt"}, std::string("--add --type ") + c.type);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Sh(c.test + " " + Quote(c.archive)).exitCode, 0);
    EXPECT_EQ(Sh(c.list + " " + Quote(c.archive)).out, "a.txt\nr.bin\nn.txt\n");
    std::string newTar = TarStream(c.archive);
    EXPECT_EQ(newTar.substr(0, end), oldTar.substr(0, end));
    EXPECT_EQ(newTar.size(), end + 512 + 512 + 1024);
    CommandResult ours = Kdrive("list " + Quote(c.archive));
    EXPECT_NE(ours.out.find("n.txt\t1\t1"), std::string::npos) << ours.out;
  }
}

// Tars joined end to end (cat, or gzip members appended one by one) list every member here;
// an add keeps them all: the inner end blocks go, so tar without -i sees them too.
TEST(TarWriter, AddsKeepTheMembersOfJoinedTars) {
  TempDir dir;
  WriteFile(dir / "a/one.txt", "one");
  WriteFile(dir / "b/two.bin", RandomBytes(3000, 4));
  WriteFile(dir / "new/n.txt", "n");
  // Gzip members and bzip2 streams written one after the other unpack to their contents joined.
  // All three archives therefore hold the same tar stream, with a.tar's end blocks in the middle.
  ASSERT_EQ(Sh("cd " + Quote(dir.path()) + " && tar -cf a.tar -C a one.txt && tar -cf b.tar -C b two.bin && "
               "cat a.tar b.tar > joined.tar && gzip -c a.tar > joined.tgz && gzip -c b.tar >> joined.tgz && "
               "bzip2 -c a.tar > joined.tar.bz2 && bzip2 -c b.tar >> joined.tar.bz2")
                .exitCode,
            0);
  for (const char* name : {"joined.tar", "joined.tgz", "joined.tar.bz2"}) {
    SCOPED_TRACE(name);
    std::string archive = dir / name;
    CommandResult r = Create(archive, dir / "new", {dir / "new/n.txt"}, "--add");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Sh("tar -tf " + Quote(archive)).out, "one.txt\ntwo.bin\nn.txt\n");
    std::string out = dir / (std::string("x-") + name);
    ASSERT_EQ(Sh("mkdir " + Quote(out) + " && tar -xf " + Quote(archive) + " -C " + Quote(out)).exitCode, 0);
    EXPECT_TRUE(ReadFile(out + "/two.bin") == ReadFile(dir / "b/two.bin"));
  }
}

TEST(TarWriter, TarBz2NamesSayTar) {
  // Names ending in .tar.bz2, .tbz or .tbz2 stay, with their capitals, a bare .bz2 becomes
  // .tar.bz2, and other names get it appended. Only the last part of the path counts: a folder
  // called d.bz2 changes nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"/d/x.tar.bz2", "/d/x.tar.bz2"}, {"/d/x.bz2", "/d/x.tar.bz2"},   {"/d/x", "/d/x.tar.bz2"},
      {"/d/x.tbz", "/d/x.tbz"},         {"/d/X.TBZ2", "/d/X.TBZ2"},     {"/d.bz2/x", "/d.bz2/x.tar.bz2"},
      {"/d.tar.bz2/x", "/d.tar.bz2/x.tar.bz2"}, {"x.bz2", "x.tar.bz2"},
  };
  for (const auto& [path, written] : cases) EXPECT_EQ(create::TarBz2ArchivePath(path), written) << path;

  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  // The same rule seen through the whole run: the archive appears under the changed name and
  // nothing is left under the one that was asked for.
  ASSERT_EQ(Create(dir / "made.bz2", dir / "src", {dir / "src/a.txt"}, "--type tbz").exitCode, 0);
  EXPECT_FALSE(kestrel::fs::Exists(dir / "made.bz2"));
  EXPECT_EQ(Sh("tar -tjf " + Quote(dir / "made.tar.bz2")).out, "a.txt\n");
}

TEST(TarWriter, FailedAddsLeaveTheArchiveAsItWasAndNothingBehind) {
  TempDir dir;
  std::string base = dir / "src";
  WriteFile(base + "/a.txt", std::string(30000, 'a'));
  WriteFile(base + "/b.bin", RandomBytes(30000, 4));
  WriteFile(dir / "new/n.txt", "n");
  // The archives get a folder of their own so that the count at the end sees them and whatever a
  // failed add might leave beside them, but none of the test's other files.
  std::string work = dir / "work";
  Sh("mkdir " + Quote(work));
  std::string tar = work + "/good.tar", tgz = work + "/good.tgz", tbz = work + "/good.tar.bz2";
  ASSERT_EQ(Create(tar, base, {base}).exitCode, 0);
  ASSERT_EQ(Create(tgz, base, {base}).exitCode, 0);
  ASSERT_EQ(Create(tbz, base, {base}).exitCode, 0);
  std::string tarBytes = ReadFile(tar), tgzBytes = ReadFile(tgz), tbzBytes = ReadFile(tbz);
  // The string is taken by value, so the good archive's bytes stay usable for the other cases. XOR
  // with a non-zero value is sure to change the byte.
  auto flipped = [](std::string s, size_t at) {
    s[at] = char(s[at] ^ 0x55);
    return s;
  };
  Sh("bzip2 -c < " + Quote(base + "/a.txt") + " > " + Quote(dir / "plain.bz2"));
  struct Case {
    const char* what;
    std::string name, bytes, type, message;
  };
  // The offsets follow from the layout. At 700 bytes the cut leaves 188 of a.txt's 30000. Those
  // 30000 fill 59 blocks, 30208 bytes, so the second header starts at 512 + 30208 and the flipped
  // byte lies in its name. A gzip file ends in four CRC bytes and four size bytes, so size - 6 is
  // inside the CRC.
  const std::vector<Case> cases = {
      {"tar cut inside a member", "cut.tar", tarBytes.substr(0, 700), "tar", "손상"},
      {"tar with a bad second header", "bad.tar", flipped(tarBytes, 512 + 30208 + 3), "tar", "손상"},
      {"a text file named .tar", "text.tar", std::string(2000, 't'), "tar", "tar 압축 파일이 아니어서"},
      {"tgz cut short", "cut.tgz", tgzBytes.substr(0, tgzBytes.size() / 2), "tgz", "손상"},
      {"tgz with a bad CRC", "crc.tgz", flipped(tgzBytes, tgzBytes.size() - 6), "tgz", "손상"},
      {"tgz that is no gzip", "no.tgz", tarBytes, "tgz", "지원되지 않는 파일 형식입니다."},
      {"tar.bz2 cut short", "cut.tar.bz2", tbzBytes.substr(0, tbzBytes.size() - 20), "tbz", "손상"},
      {"tar.bz2 damaged", "bad.tar.bz2", flipped(tbzBytes, tbzBytes.size() / 2), "tbz", "손상"},
      {"a plain .bz2 by its name", "plain.bz2", ReadFile(dir / "plain.bz2"), "tbz", "tar 압축 파일이 아니어서"},
      {"a plain .bz2 named .tar.bz2", "plain.tar.bz2", ReadFile(dir / "plain.bz2"), "tbz",
       "tar 압축 파일이 아니어서"},
      {"missing archive", "", "", "tgz", "지원되지 않는 파일 형식입니다."},
  };
  // The folder may hold files from before, so its names are compared before and after. Anything
  // else that adds or removes files there during the loop would fail the test.
  std::vector<std::string> scratchBefore = FolderNames(kestrel::ProfileTempFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = work + "/" + (c.name.empty() ? "missing.tgz" : c.name);
    if (!c.name.empty()) WriteFile(archive, c.bytes);
    CommandResult r = Create(archive, dir / "new", {dir / "new/n.txt"}, "--add --type " + c.type);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.name.empty())
      EXPECT_FALSE(kestrel::fs::Exists(archive));
    else
      EXPECT_EQ(ReadFile(archive), c.bytes);
  }
  // Three good archives and one file for each case, less the case whose archive is missing: 3 + 11
  // - 1 = 13. This needs the names in the table to stay distinct.
  EXPECT_EQ(FolderNames(work).size(), 3 + cases.size() - 1) << "nothing beside the archives";
  EXPECT_EQ(FolderNames(kestrel::ProfileTempFolder()), scratchBefore);
}

TEST(TarWriter, StoppedRunsLeaveNoNewArchiveAndTheOldOneUnchanged) {
  TempDir dir;
  std::string base = dir / "src";
  WriteFile(base + "/a.txt", std::string(200000, 'a'));
  WriteFile(base + "/b.txt", std::string(200000, 'b'));
  const std::pair<int, std::string> types[] = {{kTypeTar, ".tar"}, {kTypeTgz, ".tgz"}, {kTypeBz2, ".tar.bz2"}};
  for (const auto& [type, suffix] : types) {
    // Stops: before the second file, and while the old archive is read for an add.
    for (const std::string& stopAt : {std::string("b.txt"), "old" + suffix}) {
      for (bool add : {false, true}) {
        // A new run has no old archive to read, so only the stop at b.txt applies to it.
        if (stopAt != "b.txt" && !add) continue;
        SCOPED_TRACE(suffix + " stop at " + stopAt + (add ? " (add)" : " (new)"));
        std::string work = dir / "w";
        Sh("rm -rf " + Quote(work) + " && mkdir " + Quote(work));
        std::string archive = work + "/old" + suffix;
        std::string before;
        if (add) {
          ASSERT_EQ(Create(archive, base, {base + "/a.txt"}).exitCode, 0);
          before = ReadFile(archive);
        }
        RecordingHost host;
        CCompressProgressDialog dlg(&host);
        dlg.m_nArchiveType = type;
        dlg.m_bNewArchive = !add;
        dlg.m_strArchivePath = archive;
        dlg.m_strBaseFolder = base;
        dlg.m_arrSources = {base + "/a.txt", base + "/b.txt"};
        // The stop is asked for from inside the run, when it reports the name. At b.txt the run
        // has already dealt with a.txt, so there is work to undo.
        host.onStatus = [&](const std::string& name) {
          if (name == stopAt) dlg.RequestStop();
        };
        EXPECT_EQ(dlg.RunToEnd(), WriteResult::Stopped);
        // A stop was wanted by the user, so it must not be reported as an error.
        EXPECT_TRUE(host.messages.empty());
        if (add) {
          EXPECT_EQ(ReadFile(archive), before);
          // The one name left is the archive itself, so no temporary file remains beside it.
          EXPECT_EQ(FolderNames(work).size(), 1u);
        } else {
          EXPECT_TRUE(FolderNames(work).empty());
        }
      }
    }
  }
}

// A file that grows or shrinks while it is packed cannot be stored as it was read: it is left
// out and named, never cut or zero-filled.
TEST(TarWriter, AFileThatShrinksOrGrowsWhilePackedIsLeftOutAndNamed) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grows" : "shrinks");
    TempDir dir;
    std::string base = dir / "src";
    WriteFile(base + "/a.txt", std::string(100000, 'a'));
    WriteFile(base + "/b.txt", std::string(200000, 'b'));
    WriteFile(base + "/c.txt", "c");
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    dlg.m_nArchiveType = kTypeTar;
    std::string archive = dir / "x.tar";
    dlg.m_strArchivePath = archive;
    dlg.m_strBaseFolder = base;
    dlg.m_arrSources = {base + "/a.txt", base + "/b.txt", base + "/c.txt"};
    // The file is changed once only, although progress is reported many times. The flag also
    // proves below that the change took place; without it the test could pass on a run that never
    // met a changed file.
    bool changed = false;
    host.onProgress = [&](int percent) {
      // Past a.txt (33 %) and the first chunk of b.txt.
      if (percent > 40 && !changed) {
        changed = true;
        // The new content uses a capital B so that old and new bytes can be counted apart. It is
        // either longer than the 200000 bytes b.txt had at the start or far shorter.
        WriteFile(base + "/b.txt", grow ? std::string(300000, 'B') : std::string(10, 'B'));
      }
    };
    // The run still counts as done when a file is left out; the message is what tells the user.
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Done);
    ASSERT_TRUE(changed);
    // After the two sizes come the counts of old bytes, new bytes and zeros in each member. A
    // mixed or zero-filled copy of b.txt would show up in them.
    CommandResult r = Python(
        "import sys, tarfile\n"
        "t = tarfile.open(sys.argv[1])\n"
        "for m in t:\n"
        "    d = t.extractfile(m).read()\n"
        "    print(m.name, m.size, len(d), d.count(b'b'), d.count(b'B'), d.count(b'\\0'))\n",
        Quote(archive));
    // Neither a cut copy nor one of mixed bytes goes in: b.txt is named as changed.
    EXPECT_EQ(r.out, "a.txt 100000 100000 0 0 0\nc.txt 1 1 0 0 0\n");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(base + "/b.txt (" + kestrel::create::kReasonChanged + ")"), std::string::npos)
        << host.messages[0];
  }
}

TEST(TarWriter, TheWalkEndsAtMemberBoundariesOnly) {
  TempDir dir;
  WriteFile(dir / "s/a", std::string(700, 'a'));
  WriteFile(dir / "s/" + std::string(150, 'n'), "x");
  ASSERT_EQ(Sh("tar -cf " + Quote(dir / "g.tar") + " -C " + Quote(dir / "s") + " a " + std::string(150, 'n')).exitCode,
            0);
  std::string tar = ReadFile(dir / "g.tar");
  // a: header + 2 data blocks; the long name: record header + 1 name block, header + 1 data block.
  // A cut inside the end blocks loses nothing.
  const std::set<size_t> boundaries = {0, 1536, 3584};
  for (size_t cut = 0; cut <= 3584 + 512; cut += 128) {
    SCOPED_TRACE(cut);
    kestrel::io::StringSink out;
    create::TarTailCutter cutter(out);
    // Write accepts a stream that is cut short, since more could still come. Only Finish can tell
    // that it ended inside a member.
    ASSERT_TRUE(cutter.Write(tar.data(), cut));
    bool atBoundary = boundaries.count(cut) || cut > 3584;
    EXPECT_EQ(cutter.Finish().ok(), atBoundary);
    if (atBoundary) {
      // Nothing past 3584 is passed on, even when part of the end blocks has been read, so new
      // members can follow directly.
      EXPECT_EQ(out.bytes, tar.substr(0, std::min<size_t>(cut, 3584)));
    }
  }
  // Damaged headers: any flipped byte of a header fails its checksum (byte by byte writes too).
  for (size_t at : {size_t(0), size_t(130), size_t(1536 + 100), size_t(2560 + 300)}) {
    SCOPED_TRACE(at);
    std::string bad = tar;
    bad[at] = char(bad[at] ^ 0x21);
    kestrel::io::StringSink out;
    create::TarTailCutter cutter(out);
    bool accepted = true;
    // The && ends the writing at the first refusal, so Finish is asked about a cutter that has
    // already failed.
    for (char ch : bad) accepted = accepted && cutter.Write(&ch, 1);
    EXPECT_FALSE(accepted);
    // A bad first header means the data is no tar at all, while one behind a good member means a
    // damaged tar. The user gets a different message for each.
    EXPECT_EQ(cutter.Finish().code(),
              at < 512 ? kestrel::io::StatusCode::kUnsupported : kestrel::io::StatusCode::kDamaged);
  }
}

// Every failed write of the file, wherever it happens, reaches the writer.
TEST(TarWriter, CompressorsReportEveryFailedWrite) {
  // A write larger than what is left fails whole and takes nothing from the limit, so a smaller
  // one after it can still succeed. A packer that forgot the earlier failure would then seem to
  // finish well.
  class FailAfter : public kestrel::io::ByteSink {
   public:
    explicit FailAfter(size_t limit) : left_(limit) {}
    bool Write(const void*, size_t size) override {
      if (size > left_) return false;
      left_ -= size;
      return true;
    }

   private:
    size_t left_;
  };
  // The random half hardly packs, so output keeps flowing while data is written; the run of z
  // packs to very little.
  std::string data = RandomBytes(300000, 5) + std::string(300000, 'z');
  for (auto make : {create::MakeGzipSink, create::MakeBzip2Sink}) {
    // A complete run measures the packed size first, because the limits below are taken from it.
    kestrel::io::CountingSink whole;
    auto full = make(whole, kestrel::formats::Level::Normal);
    ASSERT_TRUE(full->Write(data.data(), data.size()) && full->Finish());
    // The limits fail the very first write, writes in and just after the ten-byte gzip header, one
    // in the middle, and the last ones. For gzip, count - 8 leaves no room for the trailer, and
    // count - 1 lacks a single byte.
    for (size_t limit : {size_t(0), size_t(5), size_t(10), whole.count / 2, whole.count - 8, whole.count - 1}) {
      SCOPED_TRACE(limit);
      FailAfter sink(limit);
      auto packer = make(sink, kestrel::formats::Level::Normal);
      bool ok = true;
      for (size_t at = 0; at < data.size() && ok; at += 4096) ok = packer->Write(data.data() + at, std::min<size_t>(4096, data.size() - at));
      // Packers hold data back, so a failed write may show in Write or not before Finish. Success
      // from both together is what must not happen.
      EXPECT_FALSE(ok && packer->Finish());
    }
  }
}
