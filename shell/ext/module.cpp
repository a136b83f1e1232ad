// The four exports of the loadable extension: its class factory, its unload check and its
// registration in the store.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/com.h"
#include "platform/registry.h"
#include "shell/ext/context_menu.h"
#include "shell/ext/shell_ids.h"

using namespace kestrel;
using com::HRESULT;

namespace {

com::ModuleLock g_module;

std::string OwnLibraryPath() { return shell::OwnFolder() + "/" + shell::kExtensionLibrary; }

}  // namespace

#define KESTREL_EXPORT extern "C" __attribute__((visibility("default")))

KESTREL_EXPORT HRESULT DllCanUnloadNow() { return g_module.Count() == 0 ? com::S_OK : com::S_FALSE; }

KESTREL_EXPORT HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** out) {
  if (!clsid || !iid || !out) return com::E_POINTER;
  *out = nullptr;
  if (!(*clsid == shell::CLSID_KestrelContextMenu)) return com::CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new com::ClassFactory<shell::CKestrelContextMenu>(g_module);
  HRESULT hr = factory->QueryInterface(*iid, out);
  factory->Release();
  return hr;
}

KESTREL_EXPORT HRESULT DllRegisterServer() {
  // The class's own keys first, pointing at this very file; then the three handler keys.
  if (!shell::WriteKeys(reg::Root::ClassesRoot, shell::ClassKeys(OwnLibraryPath(), reg::StoreFolder() + "/system/")))
    return com::E_FAIL;
  std::string clsid = com::GuidToString(shell::CLSID_KestrelContextMenu);
  bool ok = true;
  for (const std::string& key : shell::HandlerKeys()) ok = reg::SetString(reg::Root::ClassesRoot, key, "", clsid);
  return ok ? com::S_OK : com::E_FAIL;
}

KESTREL_EXPORT HRESULT DllUnregisterServer() {
  // Only our own handler subkeys go: the shared ContextMenuHandlers keys and their values belong to
  // every handler, and the class keys stay for the installer's clean-up to decide.
  HRESULT hr = com::S_OK;
  for (const std::string& key : shell::HandlerKeys()) {
    if (!reg::KeyExists(reg::Root::ClassesRoot, key)) {
      hr = com::S_OK;
      continue;
    }
    if (!reg::DeleteKey(reg::Root::ClassesRoot, key)) return com::FromErrno(EIO);
  }
  return hr;
}
