// The browser's make-self-extractor command on an open document: which archives it is offered
// for, and what it says when the stub or the archive is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "browser/kestrel_doc.h"
#include "create/sfx_builder.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "tests/sfx/sfx_test_util.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel";

struct Messages {
  std::vector<std::string> texts;
  Messages() {
    SetMessageHandler([this](const std::string& t, const std::string&, unsigned) {
      texts.push_back(t);
      return IDOK;
    });
  }
  ~Messages() { SetMessageHandler(nullptr); }
};

// The target the Make-EXE dialog would hand back: the proposed folder and name, unchanged.
bool Proposed(std::string&, std::string&) { return true; }

}  // namespace

TEST(SfxCommand, OfferedForZipJarAnd7zOnly) {
  TempDir dir;
  WriteFile(dir / "f.txt", "payload");
  ASSERT_EQ(test::Run("zip -q a.zip f.txt && cp a.zip a.jar && bsdtar --format 7zip -cf a.7z f.txt && "
                      "tar -cf a.tar f.txt && jlha a a.lzh f.txt",
                      dir.path())
                .exitCode,
            0);
  const struct {
    const char* name;
    bool offered;
    const char* exe;  // ".jar" is kept, ".exe" appended
  } cases[] = {{"a.zip", true, "a.exe"}, {"a.jar", true, "a.jar.exe"}, {"a.7z", true, "a.exe"},
               {"a.tar", false, ""},     {"a.lzh", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CKestrelDoc doc;
    doc.OpenArchive(c.name, dir / c.name);
    doc.WaitForListing();
    ASSERT_TRUE(doc.LastListingOk());
    EXPECT_EQ(doc.OnUpdateMakeSelfExtractor(), c.offered);
    if (!c.offered) continue;
    const std::string exe = doc.OnMakeSelfExtractor(Proposed);
    EXPECT_EQ(exe, dir / c.exe);
    EXPECT_EQ(fs::FileSize(exe), SfxPayloadOffset + fs::FileSize(dir / c.name).value());
    ::unlink(exe.c_str());
  }
}

TEST(SfxCommand, AMissingStubOrArchiveIsSaidAndLeavesNothing) {
  TempDir dir;
  WriteFile(dir / "f.txt", "payload");
  ASSERT_EQ(test::Run("zip -q a.zip f.txt", dir.path()).exitCode, 0);
  CKestrelDoc doc;
  doc.OpenArchive("a.zip", dir / "a.zip");
  doc.WaitForListing();
  ASSERT_TRUE(doc.OnUpdateMakeSelfExtractor());

  // An install folder without the stub.
  fs::CreateFolders(dir / "install/Kestrel");
  ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine, kUninstallKey, "InstallLocation", dir / "install"));
  {
    Messages m;
    EXPECT_EQ(doc.OnMakeSelfExtractor(Proposed), "");
    EXPECT_EQ(m.texts, std::vector<std::string>{create::kSfxFailedText});
  }
  reg::DeleteValue(reg::Root::LocalMachine, kUninstallKey, "InstallLocation");
  EXPECT_FALSE(fs::Exists(dir / "a.exe"));

  // The archive gone after it was listed.
  ::unlink((dir / "a.zip").c_str());
  {
    Messages m;
    EXPECT_EQ(doc.OnMakeSelfExtractor(Proposed), "");
    EXPECT_EQ(m.texts, std::vector<std::string>{create::kSfxNoArchiveText});
  }
  EXPECT_FALSE(fs::Exists(dir / "a.exe"));
}
