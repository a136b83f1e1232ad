/*
 * Plays the file manager's part for context-menu handlers. Load looks up the classes registered
 * for the selection, opens each one's library, creates the handler through its class factory and
 * collects its items under ids that run on from one handler to the next. Invoke maps such an id
 * back to its handler and offset. Handler objects run code inside the loaded libraries, so the
 * host owns both and lets the handlers go first.
 */
#include "shell/ext/menu_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/registry.h"
#include "shell/ext/shell_ids.h"

namespace kestrel::shell {

std::unique_ptr<ServerLibrary> ServerLibrary::Open(const std::string& path, std::string* error) {
  // Only an absolute path: a bare name would be looked up in the loader's search folders.
  if (path.empty() || path[0] != '/') {
    if (error) *error = "not an absolute library path: " + path;
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here rather than at a later call. RTLD_LOCAL keeps
  // the equally named exports of several servers from mixing.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = ::dlerror();
    return nullptr;
  }
  std::unique_ptr<ServerLibrary> lib(new ServerLibrary);
  // From here on the object owns the handle, so the early return below also closes the library.
  lib->handle_ = handle;
  lib->DllGetClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  lib->DllCanUnloadNow = reinterpret_cast<PlainFn>(::dlsym(handle, "DllCanUnloadNow"));
  lib->DllRegisterServer = reinterpret_cast<PlainFn>(::dlsym(handle, "DllRegisterServer"));
  lib->DllUnregisterServer = reinterpret_cast<PlainFn>(::dlsym(handle, "DllUnregisterServer"));
  // The two registration exports may be absent and stay null; callers must check them before use.
  if (!lib->DllGetClassObject || !lib->DllCanUnloadNow) {
    if (error) *error = "not an in-process server: " + path;
    return nullptr;
  }
  return lib;
}

ServerLibrary::~ServerLibrary() {
  // Closing while the library still reports live objects would unmap code they need, so it then
  // stays loaded. Without the unload export there is nothing to ask.
  if (handle_ && (!DllCanUnloadNow || DllCanUnloadNow() == com::S_OK)) ::dlclose(handle_);
}

// The result keeps the order of discovery. stat follows links, so a link to a folder counts as
// "Directory"; a path that cannot be read is treated as a file.
std::vector<com::CLSID> HandlersFor(const std::vector<std::string>& paths) {
  std::vector<com::CLSID> out;
  for (const std::string& path : paths) {
    struct stat st;
    std::string type = "*";
    if (path == "/")
      type = "Drive";
    else if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      type = "Directory";
    std::string base = type + "\\shellex\\ContextMenuHandlers";
    for (const std::string& name : reg::SubkeyNames(reg::Root::ClassesRoot, base)) {
      auto text = reg::GetString(reg::Root::ClassesRoot, base + "\\" + name, "");
      // A handler key may be named by its class identifier and hold no value.
      auto clsid = com::GuidFromString(text && !text->empty() ? *text : name);
      if (clsid && std::find(out.begin(), out.end(), *clsid) == out.end()) out.push_back(*clsid);
    }
  }
  return out;
}

std::string ServerPathOf(const com::CLSID& clsid) {
  auto path = reg::GetString(reg::Root::ClassesRoot, "CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32", "");
  return path ? *path : std::string();
}

// Release runs code in the handler's library, and unloading asks whether objects remain, so the
// libraries must be cleared last.
MenuHost::~MenuHost() {
  for (Handler& h : handlers_) h.menu->Release();
  handlers_.clear();
  libraries_.clear();
}

// Call it once per host: ids start at 1 on each call, while items and handlers are appended. A
// handler that fails at any step is passed over and the rest still run.
bool MenuHost::Load(const std::vector<std::string>& paths, uint32_t flags, std::string* error,
                    const std::string& ownExtension) {
  std::vector<com::CLSID> classes = HandlersFor(paths);
  std::string fallback;
  // The fallback is used only when nothing was found, so `classes` then holds exactly one entry
  // and the single path below fits it.
  if (classes.empty() && !ownExtension.empty() && ::access(ownExtension.c_str(), R_OK) == 0 &&
      !reg::KeyExists(reg::Root::ClassesRoot, "CLSID\\" + com::GuidToString(CLSID_KestrelContextMenu))) {
    classes.push_back(CLSID_KestrelContextMenu);
    fallback = ownExtension;
  }
  if (classes.empty()) {
    if (error) *error = "no context-menu handler is registered";
    return false;
  }
  std::vector<const char*> list;
  for (const std::string& p : paths) list.push_back(p.c_str());
  // `drop` only points into `list` and `paths`, which both outlive the loop.
  com::DropFiles drop{list.data(), uint32_t(list.size())};
  uint32_t next = 1;
  for (const com::CLSID& clsid : classes) {
    auto lib = ServerLibrary::Open(fallback.empty() ? ServerPathOf(clsid) : fallback, error);
    if (!lib) continue;
    com::IClassFactory* factory = nullptr;
    if (com::Failed(lib->DllGetClassObject(&clsid, &com::IID_IClassFactory, reinterpret_cast<void**>(&factory))))
      continue;
    com::IShellExtInit* init = nullptr;
    com::HRESULT hr = factory->CreateInstance(nullptr, com::IID_IShellExtInit, reinterpret_cast<void**>(&init));
    factory->Release();
    if (com::Failed(hr)) continue;
    com::IContextMenu* menu = nullptr;
    // A successful query gives `menu` its own reference, which keeps the object alive after `init`
    // is released below.
    if (com::Succeeded(init->Initialize(nullptr, &drop, nullptr)) &&
        com::Succeeded(init->QueryInterface(com::IID_IContextMenu, reinterpret_cast<void**>(&menu)))) {
      com::MenuModel model;
      hr = menu->QueryContextMenu(&model, 0, next, 0x7FFF, flags);
      uint32_t count = com::Succeeded(hr) ? com::Code(hr) : 0;
      for (const com::MenuModel::Item& item : model.Items()) {
        HostItem out{item.id, item.text, {}, item.icon};
        char help[512];
        // Handlers expect an offset, so the base is taken off again: with next at 3, item 4 is
        // asked for as 1.
        if (com::Succeeded(menu->GetCommandString(item.id - next, com::GCS_HELPTEXTA, nullptr, help, sizeof help)))
          out.help = help;
        items_.push_back(out);
      }
      // Stored even with a count of 0, so that the destructor releases it; its empty range matches
      // no id. With two items from the first handler, the second starts at 3.
      handlers_.push_back({menu, next, count});
      next += count;
    }
    init->Release();
    libraries_.push_back(std::move(lib));
  }
  // An error already left by a failed library load is more exact and is kept.
  if (items_.empty() && error && error->empty()) *error = "no handler offers anything for this selection";
  return !items_.empty();
}

com::HRESULT MenuHost::Invoke(uint32_t id) {
  for (const Handler& h : handlers_)
    if (id >= h.first && id < h.first + h.count) {
      com::CommandInvokeInfo info;
      info.offset = id - h.first;
      return h.menu->InvokeCommand(&info);
    }
  return com::E_INVALIDARG;
}

}  // namespace kestrel::shell
