/*
 * Runs the context-menu handler without a file manager: paths go in through Initialize,
 * QueryContextMenu adds items to a menu, and GetCommandString and InvokeCommand then address those
 * items by their offset from the first id. The kind of selection decides which items and help
 * texts appear, so Initialize has to come before the other calls. Further tests cover the names
 * proposed for new archives, help text cut to small buffers, and how the main program is located
 * from the registry or from the code's own folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/context_menu.h"
#include "platform/registry.h"
#include "shell/ext/context_menu.h"
#include "shell/setup/setup_steps.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using namespace kestrel::com;
using kestrel::shell::CKestrelContextMenu;

namespace {

// One handler object per selection, as a file manager makes them.
struct Handler {
  // Must stay above object, whose constructor takes it: members are built in the order they are
  // declared, and this one is destroyed only after the destructor body has released the object.
  ModuleLock module;
  CKestrelContextMenu* object = new CKestrelContextMenu(module);
  ~Handler() { object->Release(); }

  HRESULT Init(const std::vector<const char*>& paths) {
    // drop only points into the caller's vector, which therefore has to live through the call. An
    // empty vector gives a count of zero.
    DropFiles drop{paths.data(), uint32_t(paths.size())};
    return object->Initialize(nullptr, &drop, nullptr);
  }
  // Returns the texts of the items the handler added. Another program's item is put in first, so
  // the handler has to insert at position 1 and leave it in place.
  std::vector<std::string> Texts(HRESULT* hr, uint32_t flags = CMF_NORMAL, uint32_t first = 100) {
    MenuModel menu;
    menu.InsertItem(0, 1, "other");
    *hr = object->QueryContextMenu(&menu, 1, first, first + 50, flags);
    std::vector<std::string> out;
    for (size_t i = 1; i < menu.Items().size(); ++i) {
      // Ids must follow each other from first: with 100, the items at positions 1 and 2 have ids
      // 100 and 101. Offsets in the other calls rely on this.
      EXPECT_EQ(menu.Items()[i].id, first + i - 1);
      out.push_back(menu.Items()[i].text);
    }
    return out;
  }
  std::string Help(uint32_t offset, HRESULT* hr, uint32_t kind = GCS_HELPTEXTA) {
    // Filled beforehand, so a call that writes nothing can be told from one that writes an empty
    // text.
    char buf[300] = "unchanged";
    *hr = object->GetCommandString(offset, kind, nullptr, buf, sizeof buf);
    return buf;
  }
};

}  // namespace

TEST(ContextMenu, SelectionModesItemsAndHelpTexts) {
  test::TempDir dir;
  test::WriteFile(dir / "a.Z", "x");
  test::WriteFile(dir / "b.7z", "x");
  test::WriteFile(dir / "photos/p.jpg", "x");
  std::string folder = dir / "photos", a = dir / "a.Z", b = dir / "b.7z";
  // Mode 1 is a single archive, 2 a single other path, 3 several archives and 4 a mix. A mix has
  // one item only, so offset 1 is refused there. Several archives are extracted to a folder named
  // after the one that holds them.
  struct Case {
    std::vector<std::string> paths;
    int mode;
    std::vector<std::string> items;
    std::vector<std::string> help;  // offsets 0 and 1; "" where the offset is refused
  };
  std::vector<Case> cases = {
      {{a}, 1, {"압축 풀기", "여기에 압축 풀기"}, {"Show Kestrel window for extracting", "Extract to " + dir / "a"}},
      {{folder + "/"}, 2, {"압축 하기", "photos.zip으로 압축"},
       {"Show Kestrel window for Compressing", "Compress to " + dir / "photos.zip"}},
      {{a, b}, 3, {"압축 풀기", "여기에 압축 풀기"},
       {"Show Kestrel window for extracting", "Extract to " + dir / dir.path().substr(dir.path().rfind('/') + 1)}},
      {{folder, a}, 4, {"압축 하기"}, {"Compress with Kestrel", ""}},
      {{"/"}, 2, {"압축 하기", ".zip으로 압축"}, {"Show Kestrel window for Compressing", "Compress to /.zip"}},
      {{dir / "x.TAR.GZ"}, 1, {"압축 풀기", "여기에 압축 풀기"}, {"Show Kestrel window for extracting", "Extract to " + dir / "x.TAR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths[0] + " and " + std::to_string(c.paths.size() - 1) + " more");
    Handler h;
    std::vector<const char*> raw;
    for (const auto& p : c.paths) raw.push_back(p.c_str());
    ASSERT_EQ(h.Init(raw), S_OK);
    EXPECT_EQ(h.object->SelectionMode(), c.mode);
    HRESULT hr;
    EXPECT_EQ(h.Texts(&hr), c.items);
    EXPECT_TRUE(Succeeded(hr));
    // The code part of a successful result carries the number of items added, from which the
    // caller knows how many ids are used.
    EXPECT_EQ(Code(hr), c.items.size());
    for (uint32_t offset = 0; offset < 3; ++offset) {
      std::string text = h.Help(offset, &hr);
      if (offset < 2 && !c.help[offset].empty()) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(text, c.help[offset]);
      } else {
        EXPECT_EQ(hr, E_INVALIDARG) << offset;
      }
    }
    // Other kinds get an empty text; the wide kind carries the same characters.
    EXPECT_EQ(h.Help(0, &hr, GCS_VERBA), "");
    EXPECT_EQ(hr, S_OK);
    char32_t wide[64];
    ASSERT_EQ(h.object->GetCommandString(0, GCS_HELPTEXTW, nullptr, wide, 64), S_OK);
    // Bytes and characters can be compared by count because the help texts at offset 0 are plain
    // ASCII.
    EXPECT_EQ(std::u32string(wide).size(), c.help[0].size());
    // A double-click asks for the default item only: nothing is added.
    EXPECT_TRUE(h.Texts(&hr, CMF_DEFAULTONLY).empty());
    EXPECT_EQ(hr, S_OK);
  }
}

TEST(ContextMenu, ProposedArchiveName) {
  test::TempDir dir;
  test::WriteFile(dir / "report.txt", "x");
  test::WriteFile(dir / "report.zip", "x");
  test::WriteFile(dir / "report(2).zip", "x");
  test::WriteFile(dir / "old.files(2)/README", "x");
  test::WriteFile(dir / "old.files(2)/README.zip", "x");
  struct Case { std::string path, name; };
  std::vector<Case> cases = {
      {dir / "report.txt", "report(3).zip"},
      {dir / "docs/README", "README.zip"},  // no dot at all
      // A dot or a "(2)" in a folder name stays where it is: only the file's own name counts.
      {dir / "old.files(2)/README", "README(2).zip"},
      {dir / "a.b.c", "a.b.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::ProposeArchiveName(c.path), c.name) << c.path;

  Handler h;
  ASSERT_EQ(h.Init({cases[0].path.c_str()}), S_OK);
  HRESULT hr;
  EXPECT_EQ(h.Texts(&hr)[1], "report(3).zip으로 압축");
}

TEST(ContextMenu, InitializeRefusesEmptySelectionsAndForgetsTheLastOne) {
  Handler h;
  EXPECT_EQ(h.object->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(h.Init({}), E_INVALIDARG);
  EXPECT_EQ(h.Init({nullptr}), E_INVALIDARG);
  EXPECT_EQ(h.Init({nullptr, ""}), E_INVALIDARG);
  EXPECT_EQ(h.object->SelectionMode(), 0);
  // The two readable paths are both archives, hence mode 3.
  ASSERT_EQ(h.Init({"/x/a.zip", nullptr, "/x/b.rar"}), S_OK);  // an unreadable entry is skipped
  EXPECT_EQ(h.object->SelectionMode(), 3);
  // A second Initialize replaces the selection and does not add to it.
  ASSERT_EQ(h.Init({"/y/c.txt"}), S_OK);
  EXPECT_EQ(h.object->Paths(), (std::vector<std::string>{"/y/c.txt"}));
  EXPECT_EQ(h.object->SelectionMode(), 2);

  // Offsets outside the table, and a verb given by name, are refused; before a selection nothing happens.
  CommandInvokeInfo named{"open", 0}, far{nullptr, 2};
  EXPECT_EQ(h.object->InvokeCommand(&named), E_INVALIDARG);
  EXPECT_EQ(h.object->InvokeCommand(&far), E_INVALIDARG);
  Handler fresh;
  CommandInvokeInfo first{nullptr, 0};
  // Offset 0 is accepted here even though there is no selection yet.
  EXPECT_EQ(fresh.object->InvokeCommand(&first), S_OK);
}

TEST(ContextMenu, HelpTextIsCutToTheBufferWithoutSplittingACharacter) {
  Handler h;
  ASSERT_EQ(h.Init({"/폴더/사진"}), S_OK);
  // Eleven characters and the closing NUL fill the buffer exactly.
  char small[12];
  ASSERT_EQ(h.object->GetCommandString(1, GCS_HELPTEXTA, nullptr, small, sizeof small), S_OK);
  EXPECT_EQ(std::string(small), "Compress to");
  // Of 16 bytes, one is for the NUL and 13 hold "Compress to /". Two are left, but the next
  // character takes three in UTF-8, so it is dropped whole.
  char tiny[16];
  ASSERT_EQ(h.object->GetCommandString(1, GCS_HELPTEXTA, nullptr, tiny, sizeof tiny), S_OK);
  EXPECT_EQ(std::string(tiny), "Compress to /");  // "폴" needs three more bytes than are left
}

// Without an InstallLocation (or with one that names no folder) the program is looked for above
// the folder of the code's own file, never relative to the working folder.
TEST(ContextMenu, MainProgramWithoutAnInstallLocation) {
  test::TempDir dir;
  // Keeps the registry writes below inside the temporary folder.
  test::ScopedEnv store("KESTREL_REGISTRY_DIR", dir / "registry");
  std::string expected = test::BuildDir() + "/Kestrel/kestrel";
  EXPECT_EQ(shell::MainProgramPath(), expected);
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // Makes the relative location resolve from the new working folder, so a lookup that used it
  // would succeed and give a different path.
  test::WriteFile(dir / "relative/Kestrel/kestrel", "");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  reg::SetString(reg::Root::LocalMachine, shell::kUninstallKey, "InstallLocation", "relative/");
  std::string withRelative = shell::MainProgramPath();
  // The working folder is restored before the result is checked, as later tests in the same
  // process share it.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(withRelative, expected);
  reg::SetString(reg::Root::LocalMachine, shell::kUninstallKey, "InstallLocation", dir.path());
  EXPECT_EQ(shell::MainProgramPath(), dir / "Kestrel/kestrel");
  // The stored location has no slash at its end, yet the programs folder is returned with one.
  EXPECT_EQ(shell::CurrentInstallPaths().programs, dir / "Kestrel/");
}
