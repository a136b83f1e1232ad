// The self-extractor writes as the extraction engine does: permission bits, no writing through a
// link in the target, entries sharing data and a target too small refused, a full disk said as
// such, a cut payload said, and a program exit status that tells a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/message.h"
#include "tests/sfx/sfx_test_util.h"
#include "tests/support/output_fixtures.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

std::string Told(const SfxRun& r) {
  return ::testing::PrintToString(r.host.messages) + ::testing::PrintToString(r.host.skipped);
}

std::string CatExe(const std::string& archive, const std::string& exe) {
  WriteFile(exe, ReadFile(StubPath()) + ReadFile(archive));
  return exe;
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(SfxOutput, PermissionBitsOfEveryPayloadKind) {
  TempDir dir;
  fs::CreateFolders(dir / "src/bin");
  WriteFile(dir / "src/bin/run.sh", "#!/bin/sh\n");
  WriteFile(dir / "src/secret.txt", "private\n");
  ::chmod((dir / "src/bin/run.sh").c_str(), 04755);
  ::chmod((dir / "src/secret.txt").c_str(), 0600);
  ASSERT_EQ(test::Run("zip -qr ../p.zip bin secret.txt && bsdtar --format 7zip -cf ../p.7z bin secret.txt", dir / "src").exitCode, 0);
  // No tool here writes LZH's Unix permission header: level 2, stored, made by hand.
  const char* lzh = R"(
import struct, sys
def crc16(b):
    c = 0
    for x in b:
        c ^= x
        for _ in range(8): c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c
def ext(kind, data): return bytes([kind]) + data
out = b''
for folder, name, mode, data in [(b'bin\xff', b'run.sh', 0o104755, b'#!/bin/sh\n'), (None, b'secret.txt', 0o100600, b'private\n')]:
    exts = [ext(1, name), ext(0x50, struct.pack('<H', mode & 0xFFFF))] + ([ext(2, folder)] if folder else [])
    # each header's own size goes before it: the first in the base header, the rest after the one before
    sizes = [len(e) + 2 for e in exts] + [0]
    body = b''.join(e + struct.pack('<H', sizes[i + 1]) for i, e in enumerate(exts))
    size = 26 + len(body)
    base = struct.pack('<H5sIIIBBHB', size, b'-lh0-', len(data), len(data), 1500000000, 0x20, 2, crc16(data), ord('U'))
    out += base + struct.pack('<H', sizes[0]) + body + data
open(sys.argv[1], 'wb').write(out + b'\0')
)";
  WriteFile(dir / "lzh.py", lzh);
  ASSERT_EQ(test::Run(SystemPython() + " lzh.py p.lzh", dir.path()).exitCode, 0);
  for (const char* name : {"p.zip", "p.7z", "p.lzh"}) {
    SCOPED_TRACE(name);
    SfxRun r(CatExe(dir / name, dir / "p.exe"), dir / (std::string("out-") + name));
    ASSERT_TRUE(r.Go().ok) << Told(r);
    EXPECT_EQ(test::ModeOf(dir / (std::string("out-") + name + "/bin/run.sh")), test::MaskedByUmask(0755));
    EXPECT_EQ(test::ModeOf(dir / (std::string("out-") + name + "/secret.txt")), test::MaskedByUmask(0600));
  }
}

TEST(SfxOutput, ALinkAlreadyInTheTargetIsNeverWrittenThrough) {
  TempDir dir;
  fs::CreateFolders(dir / "src/sub/deeper");
  WriteFile(dir / "src/sub/x.txt", "x\n");
  WriteFile(dir / "src/sub/deeper/y.txt", "y\n");
  WriteFile(dir / "src/top.txt", "top\n");
  ASSERT_EQ(test::Run("zip -qr ../a.zip sub top.txt", dir / "src").exitCode, 0);
  fs::CreateFolders(dir / "victim");
  fs::CreateFolders(dir / "t");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "t/sub").c_str()), 0);
  SfxRun r(MakeExe(dir / "a.zip", dir / "a.exe"), dir / "t");
  EXPECT_FALSE(r.Go().ok);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "victim")) << Told(r);
  EXPECT_EQ(ReadFile(dir / "t/top.txt"), "top\n");
  EXPECT_TRUE(Contains(r.host.skipped, "x.txt")) << Told(r);
}

// Many central entries pointing at one member: refused before anything is written. A target
// without room for the whole payload writes nothing either.
TEST(SfxOutput, EntriesSharingDataAndATargetTooSmallWriteNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteSharedDataZip(dir / "bomb.zip", 300, 65536));
  ASSERT_TRUE(WriteSharedDataZip(dir / "one.zip", 1, 65536));
  SfxRun bomb(MakeExe(dir / "bomb.zip", dir / "bomb.exe"), dir / "out-bomb");
  EXPECT_FALSE(bomb.Go().ok);
  EXPECT_FALSE(bomb.host.messages.empty());
  EXPECT_FALSE(fs::Exists(dir / "out-bomb/f00000.txt"));

  SfxRun small(MakeExe(dir / "one.zip", dir / "one.exe"), dir / "out-small");
  small.extractor.m_freeSpaceProbe = [](const std::string&) { return std::optional<uint64_t>(1000); };
  EXPECT_FALSE(small.Go().ok);
  EXPECT_EQ(small.host.messages, std::vector<std::string>{std::string("extract error: ") + kDiskFullText});
  EXPECT_FALSE(fs::Exists(dir / "out-small/f00000.txt"));
  SfxRun roomy(dir / "one.exe", dir / "out-roomy");
  EXPECT_TRUE(roomy.Go().ok) << Told(roomy);
  EXPECT_EQ(ReadFile(dir / "out-roomy/f00000.txt"), std::string(65536, 'A'));
}

// A file system that fills up while an entry is written: the disk-full message, for every payload
// kind, never "corrupted".
TEST(SfxOutput, AFullDiskIsSaidAsADiskFull) {
  TempDir dir;
  const std::string small = dir / "small";
  fs::CreateFolders(small);
  SmallFileSystem full(small);
  if (!full.Mounted()) GTEST_SKIP() << "cannot mount a small file system";
  fs::CreateFolders(dir / "src");
  WriteFile(dir / "src/big.bin", RandomBytes(300000, 9));
  ASSERT_EQ(test::Run("zip -q ../f.zip big.bin && bsdtar --format 7zip -cf ../f.7z big.bin && jlha a2o5 ../f.lzh big.bin",
                dir / "src").exitCode, 0);
  for (const char* name : {"f.zip", "f.7z", "f.lzh"}) {
    SCOPED_TRACE(name);
    SfxRun r(CatExe(dir / name, dir / "f.exe"), small);
    r.extractor.m_freeSpaceProbe = nullptr;  // the measure would see it first
    EXPECT_FALSE(r.Go().ok);
    EXPECT_TRUE(Contains(r.host.messages, kDiskFullText)) << Told(r);
    EXPECT_FALSE(Contains(r.host.messages, sfx::kCorruptText)) << Told(r);
    EXPECT_TRUE(std::filesystem::is_empty(small));
  }
}

// A member packed by a method the stub does not decode is named as unsupported, as kdrive names
// it, never as a corrupted archive; the members around it come out.
TEST(SfxOutput, AnUnsupportedMethodIsNamedSo) {
  TempDir dir;
  auto made = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_kinds.py") + " " +
                        Quote(dir / "kinds"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  SfxRun r(MakeExe(dir / "kinds/methods.zip", dir / "m.exe"), dir / "out");
  EXPECT_FALSE(r.Go().ok);
  EXPECT_TRUE(Contains(r.host.skipped, "unknown.txt (unsupported method)")) << Told(r);
  EXPECT_TRUE(Contains(r.host.messages, "unknown.txt (unsupported method)")) << Told(r);
  EXPECT_FALSE(Contains(r.host.messages, sfx::kCorruptText)) << Told(r);
  EXPECT_TRUE(fs::Exists(dir / "out/ok.txt"));
}

// Cut inside the last member's header: what came before is written and the cut is said.
TEST(SfxOutput, ACutLzhPayloadIsSaid) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  WriteFile(dir / "src/a.txt", RandomBytes(5000, 1));
  WriteFile(dir / "src/b.txt", RandomBytes(5000, 2));
  WriteFile(dir / "src/with-a-long-name-for-its-header.txt", "c");
  ASSERT_EQ(test::Run("jlha a2o5 ../c.lzh a.txt b.txt with-a-long-name-for-its-header.txt", dir / "src").exitCode, 0);
  std::string lzh = ReadFile(dir / "c.lzh");
  size_t last = lzh.rfind("-lh");
  ASSERT_NE(last, std::string::npos);
  for (size_t into : {size_t(10), size_t(30)}) {
    SCOPED_TRACE(into);
    WriteFile(dir / "cut.lzh", lzh.substr(0, last - 2 + into));
    SfxRun r(CatExe(dir / "cut.lzh", dir / "cut.exe"), dir / ("out" + std::to_string(into)));
    EXPECT_FALSE(r.Go().ok);
    EXPECT_FALSE(r.host.messages.empty()) << Told(r);
  }
}

// The program's exit status: 0 when every entry was written, else 1 (the message still shown).
TEST(SfxOutput, TheProgramExitsNonZeroWhenSomethingFailed) {
  TempDir dir;
  fs::CreateFolders(dir / "src");
  WriteFile(dir / "src/a.txt", RandomBytes(20000, 3));
  ASSERT_EQ(test::Run("zip -q ../ok.zip a.txt", dir / "src").exitCode, 0);
  std::string zip = ReadFile(dir / "ok.zip");
  std::string bad = zip;
  bad[bad.size() / 2] ^= 0x55;  // inside the member's data: a CRC failure
  WriteFile(dir / "bad.zip", bad);
  for (const auto& [name, status] : {std::pair{"ok", 0}, std::pair{"bad", 1}}) {
    SCOPED_TRACE(name);
    const std::string out = dir / (std::string("run-") + name);
    fs::CreateFolders(out);
    CatExe(dir / (std::string(name) + ".zip"), out + "/setup.exe");
    ::chmod((out + "/setup.exe").c_str(), 0755);
    CommandResult r = test::Run("KESTREL_SFX_AUTOSTART=1 QT_QPA_PLATFORM=offscreen timeout 60 " + Quote(out + "/setup.exe"), dir.path());
    EXPECT_EQ(r.exitCode, status) << r.out;
    EXPECT_EQ(r.out.find(" error: ") == std::string::npos, status == 0) << r.out;  // the message still shown
  }
}
