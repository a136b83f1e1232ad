/*
 * Opens the built menu extension as a shared library and drives it through its exported functions.
 * In the serving test, registration writes to the private store that ShellEnv sets up, and the
 * lookups and the menu host then read the class id and library path back from there, so
 * registering has to come first. The lifetime test takes and drops references by hand and asks the
 * module in between whether it may be unloaded.
 */
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/registry.h"
#include "shell/ext/menu_host.h"
#include "shell/ext/shell_ids.h"
#include "tests/shell/shell_env.h"

using namespace kestrel;
using namespace kestrel::com;
using reg::Root;

TEST(ComModel, GuidTextRoundTrip) {
  std::string text = GuidToString(shell::CLSID_KestrelContextMenu);
  EXPECT_EQ(text, "{F430467D-B50B-4516-9A02-6BE96EF85A98}");
  EXPECT_EQ(GuidFromString(text), shell::CLSID_KestrelContextMenu);
  EXPECT_EQ(GuidFromString("f430467d-b50b-4516-9a02-6be96ef85a98"), shell::CLSID_KestrelContextMenu);
  // One fault per entry: no text, a last group one digit short, a non-hex G, a plus where the
  // first dash belongs, and a closing brace without an opening one. Braces may be left out only as
  // a pair.
  for (const char* bad : {"", "{F430467D-B50B-4516-9A02-6BE96EF85A9}", "{F430467D-B50B-4516-9A02-6BE96EF85A9G}",
                          "{F430467D+B50B-4516-9A02-6BE96EF85A98}", "F430467D-B50B-4516-9A02-6BE96EF85A98}"})
    EXPECT_FALSE(GuidFromString(bad)) << bad;
}

// The library as a file manager finds it: registered by its own export, then reached through the
// handler key, the class key and InprocServer32.
TEST(ExtensionModule, RegistersItselfAndServesAWorkingHandler) {
  // Declared before the library so that it is destroyed after it: the store's environment
  // variables stay set for as long as lib exists.
  test::ShellEnv env;
  std::string error;
  auto lib = shell::ServerLibrary::Open(env.Deliverable("libKestrelExt.so"), &error);
  ASSERT_TRUE(lib) << error;
  ASSERT_TRUE(lib->DllRegisterServer && lib->DllUnregisterServer);
  ASSERT_EQ(lib->DllRegisterServer(), S_OK);
  std::string clsid = GuidToString(shell::CLSID_KestrelContextMenu);
  for (const char* type : {"*", "directory", "drive"})
    EXPECT_EQ(reg::GetString(Root::ClassesRoot, std::string(type) + "\\shellex\\ContextMenuHandlers\\KestrelExt", ""),
              clsid) << type;
  std::string server = shell::ServerPathOf(shell::CLSID_KestrelContextMenu);
  EXPECT_EQ(server, env.Deliverable("libKestrelExt.so"));
  EXPECT_EQ(reg::GetString(Root::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");

  test::WriteFile(env.dir / "pics/a.png", "x");
  // A file, a folder and the root, one for each registered kind. The whole list is compared, so a
  // path that yielded the class twice would fail too.
  for (const std::string& path : {env.dir / "pics/a.png", env.dir / "pics", std::string("/")}) {
    ASSERT_EQ(shell::HandlersFor({path}), std::vector<CLSID>{shell::CLSID_KestrelContextMenu}) << path;
  }
  shell::MenuHost host;
  ASSERT_TRUE(host.Load({env.dir / "pics"}, CMF_NORMAL, &error)) << error;
  ASSERT_EQ(host.Items().size(), 2u);
  EXPECT_EQ(host.Items()[0].id, 1u);
  EXPECT_EQ(host.Items()[0].text, "압축 하기");
  EXPECT_EQ(host.Items()[1].text, "pics.zip으로 압축");
  // The slash binds tighter than the plus, so the path is joined first: the archive for pics is
  // pics.zip beside the folder, not inside it.
  EXPECT_EQ(host.Items()[1].help, "Compress to " + env.dir / "pics.zip");
  EXPECT_EQ(host.Items()[1].icon, env.Deliverable("kestrel.svg"));
  // Ids start at 1, so with two items 3 is the first id past the end.
  EXPECT_EQ(host.Invoke(3), E_INVALIDARG);

  // A class the library does not serve, and aggregation, are refused.
  void* out = &out;
  // A library id is a well-formed GUID that names no class here. The out pointer starts non-null,
  // so finding it null afterwards proves that the failed call cleared it.
  CLSID other = shell::LIBID_KESTRELEXTLib;
  EXPECT_EQ(lib->DllGetClassObject(&other, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(lib->DllGetClassObject(&shell::CLSID_KestrelContextMenu, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IUnknown* outer = factory;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  factory->Release();
}

TEST(ExtensionModule, UnloadsOnlyWhenNothingLives) {
  test::ShellEnv env;
  std::string error;
  auto lib = shell::ServerLibrary::Open(env.Deliverable("libKestrelExt.so"), &error);
  ASSERT_TRUE(lib) << error;
  EXPECT_EQ(lib->DllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(lib->DllGetClassObject(&shell::CLSID_KestrelContextMenu, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(lib->DllCanUnloadNow(), S_FALSE);
  IContextMenu* menu = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
  factory->Release();
  EXPECT_EQ(lib->DllCanUnloadNow(), S_FALSE);  // the menu object still lives
  IShellExtInit* init = nullptr;
  ASSERT_EQ(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  // Both pointers belong to one object with one count: creation gives 1, QueryInterface makes it
  // 2, and the two releases return 1 and 0.
  EXPECT_EQ(menu->Release(), 1u);
  EXPECT_EQ(lib->DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(init->Release(), 0u);
  EXPECT_EQ(lib->DllCanUnloadNow(), S_OK);
  // A server lock keeps it loaded too.
  ASSERT_EQ(lib->DllGetClassObject(&shell::CLSID_KestrelContextMenu, &IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  // The lock belongs to the module, not to this factory pointer: it outlives the release, and a
  // factory fetched later can undo it.
  factory->LockServer(true);
  factory->Release();
  EXPECT_EQ(lib->DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(lib->DllGetClassObject(&shell::CLSID_KestrelContextMenu, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(false);
  factory->Release();
  EXPECT_EQ(lib->DllCanUnloadNow(), S_OK);
}

TEST(ExtensionModule, UnregisterTakesOnlyItsOwnHandlerKeys) {
  test::ShellEnv env;
  std::string error;
  auto lib = shell::ServerLibrary::Open(env.Deliverable("libKestrelExt.so"), &error);
  ASSERT_TRUE(lib) << error;
  ASSERT_EQ(lib->DllRegisterServer(), S_OK);
  // Another program's handler and a value on the shared key.
  const char* shared = "*\\shellex\\ContextMenuHandlers";
  // This value sits on the parent key that handlers share, so it would be lost if unregistering
  // deleted the parent and not just the extension's own subkey.
  ASSERT_TRUE(reg::SetString(Root::ClassesRoot, shared, "", "kept"));
  ASSERT_TRUE(reg::SetString(Root::ClassesRoot, std::string(shared) + "\\Other", "", "{00000000-0000-0000-0000-000000000001}"));
  ASSERT_EQ(lib->DllUnregisterServer(), S_OK);
  for (const std::string& key : shell::HandlerKeys()) EXPECT_FALSE(reg::KeyExists(Root::ClassesRoot, key)) << key;
  EXPECT_EQ(reg::GetString(Root::ClassesRoot, shared, ""), "kept");
  EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, std::string(shared) + "\\Other"));
  std::string clsid = GuidToString(shell::CLSID_KestrelContextMenu);
  for (const std::string& key : {"CLSID\\" + clsid + "\\InprocServer32", std::string("KestrelExt.KestrelContextMenu.1\\CLSID"),
                                 "TypeLib\\" + GuidToString(shell::LIBID_KESTRELEXTLib) + "\\1.0"})
    EXPECT_TRUE(reg::KeyExists(Root::ClassesRoot, key)) << key;
  // Unregistering again finds nothing to delete and still succeeds.
  EXPECT_EQ(lib->DllUnregisterServer(), S_OK);
}
