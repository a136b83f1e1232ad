// The context-menu handler: from the selection it offers extraction or compression and starts
// the main program with the matching verb and the selected paths.
#pragma once
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/context_menu.h"

namespace kestrel::shell {

// The file name the compress item proposes for `path` (the label only: the main program picks the
// real name). Counts up "(n)" while a file of that name exists beside it.
std::string ProposeArchiveName(const std::string& path);
// True when the name's extension is one of the nineteen archive extensions (any case).
bool HasArchiveExtension(const std::string& path);

class CKestrelContextMenu final : public com::IContextMenu3, public com::IShellExtInit {
 public:
  explicit CKestrelContextMenu(com::ModuleLock& module);

  com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  com::HRESULT Initialize(const char* folder, const com::DropFiles* files, const char* key) override;
  com::HRESULT QueryContextMenu(com::MenuModel* menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                uint32_t flags) override;
  com::HRESULT InvokeCommand(const com::CommandInvokeInfo* info) override;
  com::HRESULT GetCommandString(uintptr_t offset, uint32_t kind, uint32_t* reserved, void* text,
                                uint32_t size) override;
  com::HRESULT HandleMenuMsg(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  com::HRESULT HandleMenuMsg2(uint32_t msg, uintptr_t wParam, intptr_t lParam, intptr_t* result) override;

  // 0 before Initialize; 1 one archive, 2 one non-archive, 3 several archives, 4 a mixed or non-archive set.
  int SelectionMode() const { return m_nSelectionMode; }
  const std::vector<std::string>& Paths() const { return m_arrPaths; }

 private:
  ~CKestrelContextMenu() override;

  com::RefCount m_refs;
  std::string m_strIcon;  // empty when the menu icon is missing
  std::vector<std::string> m_arrPaths;
  int m_nSelectionMode = 0;
  std::string m_strTitle, m_strFolder, m_strExtension, m_strSinglePath;
};

// The program the items start: <install folder>/Kestrel/kestrel, the install folder found as the
// library's own code finds it.
std::string MainProgramPath();
// The folder of the file that holds this code (the loaded library, or the program it is linked into).
std::string OwnFolder();

}  // namespace kestrel::shell
