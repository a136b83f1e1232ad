// Tar and cpio members as their own tools give them: hard links, FIFOs, devices, POSIX names
// with a colon, numeric fields and pax records as tar reads them, and archives cut or damaged
// where tar and bsdtar say so. Fixtures are made here by GNU tar, bsdtar, cpio and Python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>

#include "extract/output/damaged_text.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

// A source tree with a hard-linked file (three names), a FIFO and a folder named like a drive.
constexpr const char* kMakeTree =
    "mkdir -p src/sub src/c: dev && head -c 5000 /dev/urandom > src/a && ln src/a src/hl && ln src/a src/sub/h2 && "
    "printf 'colon\\n' > src/c:/x.txt && mkfifo -m 640 src/p && touch -d '2001-02-03 04:05:06' src/a src/p "
    "src/c:/x.txt && printf 'f\\n' > dev/f && { [ $(id -u) != 0 ] || { mknod dev/cdev c 1 3 && mknod dev/bdev b 7 0; "
    "}; }";

// Headers patched by hand, checksums recomputed: `mk.py KIND OUT`.
constexpr const char* kPatchedTars = R"PY(
import sys, tarfile
kind, out = sys.argv[1], sys.argv[2]

def header(name, size=0, type=tarfile.REGTYPE):
    t = tarfile.TarInfo(name)
    t.size, t.type, t.mtime, t.mode = size, type, 1600000000, 0o644
    return bytearray(t.tobuf(tarfile.USTAR_FORMAT, 'utf-8', 'surrogateescape'))

def patched(block, at, field):
    block[at:at + len(field)] = field
    block[148:156] = b' ' * 8
    block[148:156] = b'%06o\0 ' % sum(block)
    return bytes(block)

def data(b):
    return b + b'\0' * (-len(b) % 512)

def pax(records):
    text = b''
    for k, v in records:
        body = b' %s=%s\n' % (k, v)
        n = len(body) + 1
        while len(str(n)) + len(body) != n:
            n += 1
        text += str(n).encode() + body
    return bytes(header('PaxHeader/a', len(text), tarfile.XHDTYPE)) + data(text)

end = b'\0' * 1024
if kind == 'nulsize':
    # The size field starts with NULs: tar reads 0, and "b" follows.
    out_bytes = patched(header('a'), 124, b'\0' * 9 + b'16\0') + bytes(header('b', 6)) + data(b'hello\n') + end
elif kind in ('paxneg', 'paxhuge'):
    size = b'-1' if kind == 'paxneg' else b'99999999999999999999999'
    out_bytes = pax([(b'size', size)]) + bytes(header('a', 0)) + bytes(header('b', 6)) + data(b'hello\n') + end
elif kind == 'paxcut':
    # Cut right after the extended header of the first member.
    out_bytes = bytes(header('b', 6)) + data(b'hello\n') + pax([(b'path', 'é'.encode() * 80)])
open(out, 'wb').write(out_bytes)
)PY";

// Every entry under `dir` as "type name mode time" (files with their digest), devices left out:
// they are never made here, and a peer run as root makes them.
std::string Tree(const std::string& dir) {
  return test::Run(
             "cd " + Quote(dir) +
             " && find . -mindepth 1 \\( -type c -o -type b \\) -o -type d -printf '%y %P\\n' -o -printf '%y %P %m "
             "%Ts\\n' | sort && find . -type f -exec md5sum {} + | sort -k2")
      .out;
}

// Names a listing gives, one a line, without "./" and a folder's trailing '/'.
std::set<std::string> Names(const std::string& lines, bool firstColumn) {
  std::set<std::string> out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (firstColumn) line = line.substr(0, line.find('\t'));
    while (line.rfind("./", 0) == 0) line = line.substr(2);
    if (!line.empty() && line.back() == '/') line.pop_back();
    if (!line.empty() && line != ".") out.insert(line);
  }
  return out;
}

struct PeerCase {
  const char* label;
  const char* make;  // run in the fixture folder: makes `file`
  const char* file;
  const char* peerList;     // lists `file` (read from stdin for cpio), one name a line
  const char* peerExtract;  // extracts `file` into the current folder; empty: not compared
  int exitCode;             // kdrive's: 0, or 1 when a member is named or the archive is damaged
  const char* named;        // what kdrive's output names (a member or the damaged-archive text), or ""
};

}  // namespace

TEST(TarCpioPeers, MembersComeOutAsTheirToolsGiveThem) {
  const PeerCase cases[] = {
      {"gnu tar", "tar --format=gnu -C src -cf t.tar .", "t.tar", "tar -tf t.tar", "tar -xf ../t.tar", 0, ""},
      {"pax", "tar --format=pax -C src -cf t.tar .", "t.tar", "tar -tf t.tar", "tar -xf ../t.tar", 0, ""},
      {"bsdtar", "bsdtar -C src -cf t.tar .", "t.tar", "tar -tf t.tar", "tar -xf ../t.tar", 0, ""},
      {"python tarfile", "python3 -c \"import tarfile; t = tarfile.open('t.tar', 'w'); t.add('src', '.'); t.close()\"",
       "t.tar", "tar -tf t.tar", "tar -xf ../t.tar", 0, ""},
      // Streamed as it is decoded, and listed before a selection.
      {"tgz", "tar -C src -czf t.tgz .", "t.tgz", "tar -tf t.tgz", "tar -xf ../t.tgz", 0, ""},
      {"tar.bz2 by bsdtar", "bsdtar -C src -cjf t.tar.bz2 .", "t.tar.bz2", "tar -tf t.tar.bz2", "tar -xf ../t.tar.bz2",
       0, ""},
      {"cpio newc", "cd src && find . | cpio --quiet -o -H newc > ../t.cpio", "t.cpio", "cpio --quiet -it < t.cpio",
       "cpio --quiet -idm < ../t.cpio", 0, ""},
      {"cpio odc", "cd src && find . | cpio --quiet -o -H odc > ../t.cpio", "t.cpio", "cpio --quiet -it < t.cpio",
       "cpio --quiet -idm < ../t.cpio", 0, ""},
      // Devices are listed, never made, and named; the rest comes out.
      {"tar devices", "tar -C dev -cf t.tar .", "t.tar", "tar -tf t.tar", "tar -xf ../t.tar", 1, "cdev"},
      {"tgz devices", "tar -C dev -czf t.tgz .", "t.tgz", "tar -tf t.tgz", "tar -xf ../t.tgz", 1, "bdev"},
      {"cpio devices", "cd dev && find . | cpio --quiet -o -H newc > ../t.cpio", "t.cpio", "cpio --quiet -it < t.cpio",
       "cpio --quiet -idm < ../t.cpio", 1, "cdev"},
      // Fields as tar reads them; what tar calls damage is damage.
      {"size field led by NULs", "python3 mk.py nulsize t.tar", "t.tar", "tar -tf t.tar", "tar -xf ../t.tar", 0, ""},
      {"pax size below 0", "python3 mk.py paxneg t.tar", "t.tar", "", "", 1, kDamagedArchiveText},
      {"pax size past 64 bits", "python3 mk.py paxhuge t.tar", "t.tar", "", "", 1, kDamagedArchiveText},
      {"pax cut after an extended header", "python3 mk.py paxcut t.tar", "t.tar", "", "", 1, kDamagedArchiveText},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Device nodes for the fixtures take root.
    if (::geteuid() != 0 && std::string(c.label).find("devices") != std::string::npos) continue;
    test::TempDir dir;
    test::WriteFile(dir / "mk.py", kPatchedTars);
    ASSERT_EQ(test::Run(std::string(kMakeTree) + " && " + c.make, dir.path()).exitCode, 0);
    const std::string archive = dir / c.file;

    if (*c.peerList) {
      auto peer = test::Run(c.peerList, dir.path());
      auto ours = test::Run(Kdrive() + " list " + Quote(archive));
      EXPECT_EQ(ours.exitCode, 0) << ours.out;
      EXPECT_EQ(Names(ours.out, true), Names(peer.out, false)) << ours.out;
    }

    auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(dir / "ours"));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (*c.named) {
      EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    }
    // bsdtar says the damaged ones are damaged (GNU tar too, but for the cut one).
    if (c.exitCode && !*c.peerList) {
      EXPECT_NE(test::Run("mkdir -p peer && bsdtar -xf " + Quote(archive) + " -C peer", dir.path()).exitCode, 0);
    }
    if (*c.peerExtract) {
      test::Run("mkdir -p ref && cd ref && " + std::string(c.peerExtract), dir.path());
      EXPECT_EQ(Tree(dir / "ours"), Tree(dir / "ref"));
    }
  }
}
