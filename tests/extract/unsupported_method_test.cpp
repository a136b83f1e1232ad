// Members packed by a method no reader here decodes (7z LZMA2 and Deflate, zip LZMA), through
// kdrive as the programs extract them: refused by name as not supported, never as damaged data.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::Quote;
using test::TempDir;

TEST(UnsupportedMethod, RefusedByNameAsNotSupported) {
  TempDir dir;
  test::WriteFile(dir / "a.txt", std::string(3000, 'a'));
  test::WriteFile(dir / "empty.txt", "");
  fs::CreateFolders(dir / "nothing");
  // py7zr writes the header plain, so the list can be read; zipfile packs with LZMA. The empty
  // file and folder listed after a.txt have no data, so its method does not hold them back.
  test::WriteFile(dir / "make.py",
                  "import py7zr, zipfile\n"
                  "z = py7zr.SevenZipFile('deflate.7z', 'w', filters=[{'id': py7zr.FILTER_DEFLATE}])\n"
                  "z.encoded_header_mode = False\n"
                  "z.write('a.txt')\n"
                  "z.write('nothing')\n"
                  "z.write('empty.txt')\n"
                  "z.close()\n"
                  "with zipfile.ZipFile('lzma.zip', 'w', compression=zipfile.ZIP_LZMA) as z:\n"
                  "    z.write('a.txt')\n"
                  "    z.writestr(zipfile.ZipInfo('stored.txt'), 'kept')\n");
  auto made = test::Run(Quote(test::SystemPython()) + " make.py", dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.out;
  struct Case {
    std::string archive;
    const char* refused;
    const char* written;  // another member that still comes out, or none
    const char* contents;
  };
  const Case cases[] = {{test::SharedFixture("7z/lzma2.7z"), "file1", nullptr, nullptr},
                        {dir / "deflate.7z", "a.txt", "empty.txt", ""},
                        {dir / "lzma.zip", "a.txt", "stored.txt", "kept"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir out;
    auto r = test::Run(Quote(test::BuildDir() + "/tests/kdrive") + " extract " + Quote(c.archive) + " " +
                       Quote(out / "t") + " 2>&1");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // Named once as refused, and said in the words of the format refusal (kest7z gives that as
    // the reason in its failure list; the engine shows it once beside the list).
    EXPECT_EQ(test::Occurrences(r.out, std::string("skipped: ") + c.refused + " ("), 1u) << r.out;
    EXPECT_GE(test::Occurrences(r.out, "지원되지 않는 파일 형식입니다."), 1u) << r.out;
    EXPECT_EQ(test::Occurrences(r.out, "damaged"), 0u) << r.out;
    EXPECT_FALSE(fs::Exists(out / ("t/" + std::string(c.refused))));
    EXPECT_EQ(test::Occurrences(r.out, "skipped:"), 1u) << r.out;
    if (c.written) {
      EXPECT_TRUE(fs::Exists(out / ("t/" + std::string(c.written)))) << c.written;
      EXPECT_EQ(test::ReadFile(out / ("t/" + std::string(c.written))), c.contents);
    }
    if (c.archive == dir / "deflate.7z") {
      EXPECT_TRUE(fs::IsFolder(out / "t/nothing"));
    }
  }
}

}  // namespace
}  // namespace kestrel
