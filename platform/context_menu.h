// The shell's side of a context-menu extension in our COM-shaped model: the selection handed to
// IShellExtInit, the menu model IContextMenu fills, and the invoke request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"

namespace kestrel::com {

extern const IID IID_IShellExtInit;
extern const IID IID_IContextMenu;
extern const IID IID_IContextMenu2;
extern const IID IID_IContextMenu3;

// The selection a file manager hands over: a file list (absent when the data holds none), each
// entry a path or null for one that could not be read.
struct DropFiles {
  const char* const* paths = nullptr;
  uint32_t count = 0;
};

// A popup menu: items in position order with their command id, text and icon (a file path).
class MenuModel {
 public:
  struct Item {
    uint32_t id = 0;
    std::string text;
    std::string icon;
  };
  // Inserts before `position` (at the end when it is past the last item).
  void InsertItem(uint32_t position, uint32_t id, const std::string& text);
  bool SetItemIcon(uint32_t position, const std::string& icon);
  const std::vector<Item>& Items() const { return items_; }

 private:
  std::vector<Item> items_;
};

// Flags of QueryContextMenu.
inline constexpr uint32_t CMF_NORMAL = 0x0;
inline constexpr uint32_t CMF_DEFAULTONLY = 0x1;

// Kinds of GetCommandString: verbs, help texts and validation, narrow or wide.
inline constexpr uint32_t GCS_VERBA = 0x0;
inline constexpr uint32_t GCS_HELPTEXTA = 0x1;
inline constexpr uint32_t GCS_VALIDATEA = 0x2;
inline constexpr uint32_t GCS_VERBW = 0x4;
inline constexpr uint32_t GCS_HELPTEXTW = 0x5;
inline constexpr uint32_t GCS_VALIDATEW = 0x6;
inline constexpr uint32_t GCS_UNICODE = 0x4;

struct CommandInvokeInfo {
  // A verb given by name (a file manager's canonical verb); null when `offset` is meant.
  const char* verb = nullptr;
  uint32_t offset = 0;
};

class IShellExtInit : public IUnknown {
 public:
  // `folder` is the folder shown when the menu is for its background (null otherwise);
  // `key` is the registry key of the selected type (unused by file managers here).
  virtual HRESULT Initialize(const char* folder, const DropFiles* files, const char* key) = 0;
};

class IContextMenu : public IUnknown {
 public:
  virtual HRESULT QueryContextMenu(MenuModel* menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                   uint32_t flags) = 0;
  virtual HRESULT InvokeCommand(const CommandInvokeInfo* info) = 0;
  // Narrow kinds fill `text` as UTF-8 bytes, wide kinds as char32_t units; `size` counts units.
  virtual HRESULT GetCommandString(uintptr_t offset, uint32_t kind, uint32_t* reserved, void* text, uint32_t size) = 0;
};

class IContextMenu2 : public IContextMenu {
 public:
  virtual HRESULT HandleMenuMsg(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

class IContextMenu3 : public IContextMenu2 {
 public:
  virtual HRESULT HandleMenuMsg2(uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t* result) = 0;
};

}  // namespace kestrel::com
