// Extraction of cabinets (and spanned sets) over our FDI layer. It runs the same frame as the
// extraction progress dialog (flags, prompts, selection, safe output); its progress counts files.
#pragma once
#include <map>
#include <memory>

#include "extract/extract_dialog.h"
#include "platform/cabinet_fdi.h"

class CCabExtractDialog : public CExtractProgressDialog {
 public:
  explicit CCabExtractDialog(IExtractHost* host);
  ~CCabExtractDialog() override;

  void ExtractThreadProc() override;  // the cabinets of the list, one after another
  void ExtractOneCabinet();

  // For every file the library is about to write: the path to write, or nothing to skip it.
  std::optional<std::string> DecideOverwrite(const std::string& storedName, uint64_t size, uint16_t date,
                                             uint16_t time);
  bool CreateFDIContext();
  bool DestroyFDIContext();
  bool IsCabinet(const std::string& path);
  bool CopyCabinetFiles(const std::string& path, const std::string& targetFolder, int userValue);
  int GetErrorText(const char** text, int* type) const;

  int m_nFileCount = 0;
  int m_nFileCounter = 0;
  int m_nCopyError = 0;
  std::string m_szNextCabinet;

  // Output files in progress, by descriptor, and their entries.
  struct PendingFile {
    std::unique_ptr<kestrel::fs::SafeOutputFile> out;
    std::string name;
  };
  std::map<intptr_t, PendingFile> m_pending;

 private:
  HFDI mh_FDIContext = nullptr;
  ERF m_erf;
};
