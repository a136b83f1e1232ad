// Helpers of the 7z writer tests: input trees, and reading archives back with bsdtar, py7zr and
// our own reader.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "formats/sevenzip/sevenzip_extract.h"
#include "formats/sevenzip/sevenzip_reader.h"
#include "tests/support/test_support.h"

namespace kestrel::sevenzip::test {

using Contents = std::map<std::string, std::string>;  // entry name -> bytes

// A file that passes the program-file rule: "MZ", the offset 128 at 0x3C, "PE" there, then
// x86-like code with CALL and JMP opcodes.
inline std::string FakeProgram(size_t size, uint32_t seed) {
  // The size must be at least 130 for the signature to fit, and above 768 to be taken for a
  // program. Bytes 61 to 63 stay zero, so byte 60 alone gives the offset 128.
  std::string p(size, '\0');
  p[0] = 'M';
  p[1] = 'Z';
  p[60] = static_cast<char>(128);
  p[128] = 'P';
  p[129] = 'E';
  std::string noise = kestrel::test::RandomBytes(size, seed);
  // Starts behind the signature, and the bound keeps all six bytes of a step inside the string.
  for (size_t i = 256; i + 5 < size; i += 16) {
    // Alternates the two opcodes: i = 256 gives E8, i = 272 gives E9.
    p[i] = static_cast<char>(0xE8 + (i / 16) % 2);
    // Targets stay below 4096, so their top byte is zero, which the x86 branch filter requires
    // before it converts an address. For i = 256 the target is 1792, stored as 00 07 00 00.
    uint32_t target = static_cast<uint32_t>((i * 7) % 4096);
    for (int k = 0; k < 4; ++k) p[i + 1 + k] = static_cast<char>(target >> (8 * k));
    // The seed has its effect only here, by varying the byte after each instruction.
    p[i + 5] = noise[i] & 0x0F;
  }
  return p;
}

// Our own reader: every entry's bytes by name.
inline Contents ReadWithOurReader(const std::string& archive, const std::string& password = "") {
  Contents out;
  io::InputFile in;
  EXPECT_TRUE(in.Open(archive)) << archive;
  CSevenZipReader reader(in);
  // Reader and extractor are separate objects, and each has to be given the password.
  if (!password.empty()) reader.SetPassword(password);
  SevenZipDatabase db;
  EXPECT_TRUE(reader.ReadDatabase(db).ok()) << archive;
  CSevenZipExtractor ex(in, db);
  if (!password.empty()) ex.SetPassword(password);
  for (uint32_t i = 0; i < db.Files.size(); ++i) {
    io::StringSink sink;
    EXPECT_TRUE(ex.ExtractItem(i, sink).ok()) << db.Files[i].Name;
    // Entries are keyed by name, so a repeated name would leave just the last one and show up as a
    // missing entry.
    out[db.Files[i].Name] = sink.bytes;
  }
  return out;
}

inline Contents ReadTree(const std::string& root, const std::string& prefix = "") {
  Contents out;
  // Lists regular files only; a folder without files leaves no trace in the result.
  auto r = kestrel::test::Run("cd " + kestrel::test::Quote(root) + " && find . -type f | sort");
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    std::string line = r.out.substr(start, nl - start);
    start = nl == std::string::npos ? r.out.size() : nl + 1;
    // find puts "./" before each name, so a real line has at least three characters, and the two
    // are cut off next.
    if (line.size() < 3) continue;
    std::string name = line.substr(2);
    out[prefix + name] = kestrel::test::ReadFile(root + "/" + name);
  }
  return out;
}

inline Contents ReadWithBsdtar(const kestrel::test::TempDir& dir, const std::string& archive) {
  // A new target for each call keeps files of an earlier extraction from hiding an entry that is
  // now missing.
  static int n = 0;
  std::string target = dir / ("bsdtar-out-" + std::to_string(++n));
  // bsdtar -C changes into the folder and does not create it.
  kestrel::test::Run("mkdir -p " + kestrel::test::Quote(target));
  auto r = kestrel::test::Run("bsdtar -xf " + kestrel::test::Quote(archive) + " -C " + kestrel::test::Quote(target));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return ReadTree(target);
}

inline Contents ReadWithPy7zr(const kestrel::test::TempDir& dir, const std::string& archive,
                              const std::string& password = "") {
  static int n = 0;
  std::string target = dir / ("py7zr-out-" + std::to_string(++n));
  std::string script = dir / "py7zr_extract.py";
  kestrel::test::WriteFile(script,
                           "import sys, py7zr\n"
                           "pw = sys.argv[3] if len(sys.argv) > 3 else None\n"
                           "with py7zr.SevenZipFile(sys.argv[1], 'r', password=pw) as z:\n"
                           "    z.extractall(path=sys.argv[2])\n");
  std::string cmd = kestrel::test::SystemPython() + " " + kestrel::test::Quote(script) + " " +
                    kestrel::test::Quote(archive) + " " + kestrel::test::Quote(target);
  // The argument is left out when there is no password, and the script then passes None to py7zr
  // instead of an empty string.
  if (!password.empty()) cmd += " " + kestrel::test::Quote(password);
  auto r = kestrel::test::Run(cmd);
  // A failed extraction is reported with the tool's output, and the files that did come out are
  // still returned for the comparison.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return ReadTree(target);
}

}  // namespace kestrel::sevenzip::test
