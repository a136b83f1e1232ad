// The file manager's side: finds the context-menu handlers registered in the store for a
// selection, loads their libraries and runs them. kestrel-menu and the tests use it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/context_menu.h"

namespace kestrel::shell {

// A loaded in-process server and its four exports.
class ServerLibrary {
 public:
  using GetClassObjectFn = com::HRESULT (*)(const com::CLSID*, const com::IID*, void**);
  using PlainFn = com::HRESULT (*)();

  // Loads an absolute library path; null with `error` set when it cannot be loaded or lacks the exports.
  static std::unique_ptr<ServerLibrary> Open(const std::string& path, std::string* error);
  // Unloads only when the library says it may.
  ~ServerLibrary();

  GetClassObjectFn DllGetClassObject = nullptr;
  PlainFn DllCanUnloadNow = nullptr;
  PlainFn DllRegisterServer = nullptr;
  PlainFn DllUnregisterServer = nullptr;

 private:
  void* handle_ = nullptr;
};

// Class identifiers of the handlers under HKCR "<type>\shellex\ContextMenuHandlers" for every
// selected item's type ("*" for files, "Directory" for folders, "Drive" for "/"), without repeats.
std::vector<com::CLSID> HandlersFor(const std::vector<std::string>& paths);
// HKCR "CLSID\{...}\InprocServer32": the library that serves the class; empty when not registered.
std::string ServerPathOf(const com::CLSID& clsid);

struct HostItem {
  uint32_t id = 0;
  std::string text;
  std::string help;
  std::string icon;
};

// One context menu over a selection: every registered handler that accepts it adds its items,
// with command ids counted on from 1 across handlers.
class MenuHost {
 public:
  MenuHost() = default;
  ~MenuHost();
  MenuHost(const MenuHost&) = delete;
  MenuHost& operator=(const MenuHost&) = delete;

  // False, with `error`, when no handler is registered or none accepts the selection.
  // `ownExtension`, when given, serves our handler for a user whose store never registered it
  // (a system-wide install used by someone who never ran the per-user registration); a user who
  // unregistered it keeps its class keys and so stays without it.
  bool Load(const std::vector<std::string>& paths, uint32_t flags, std::string* error,
            const std::string& ownExtension = "");
  const std::vector<HostItem>& Items() const { return items_; }
  // Runs the item with that command id.
  com::HRESULT Invoke(uint32_t id);

 private:
  struct Handler {
    com::IContextMenu* menu = nullptr;
    uint32_t first = 0, count = 0;
  };
  std::vector<std::unique_ptr<ServerLibrary>> libraries_;
  std::vector<Handler> handlers_;
  std::vector<HostItem> items_;
};

}  // namespace kestrel::shell
