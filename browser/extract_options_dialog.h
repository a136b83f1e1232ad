// The extract-options dialog: where to extract and how; its extraction runs through
// kestrel::StartExtraction with the extraction windows (or a runner the caller supplies).
#pragma once
#include <string>

#include "browser/extract_options.h"
#include "platform/gui/kdialog.h"

class CShellFolderTree;
class QCheckBox;
class QLineEdit;
class QPushButton;

class CExtractOptionsDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CExtractOptionsDialog(QWidget* parent = nullptr);
  ~CExtractOptionsDialog() override;

  // In: filled by the caller before DoModal.
  kestrel::ExtractRequest m_request;
  int m_nShowMode = 0;  // 3: extract at once without showing the dialog
  int m_nCodePage = 949;
  // The runner; empty members mean the extraction windows and the real kest7z.
  kestrel::ExtractRunner m_runner;
  // How the finished run opens a folder or file (the windows' default when empty).
  std::function<void(const std::string&)> m_openPath;
  kestrel::ExtractOptions m_options;  // the check boxes
  bool m_bExtracted = false;

  int DoModal();
  void OnExtractButton();
  void OnCancelButton();
  void OnNewFolder();
  // The runner with the extraction windows, parented to `parent`.
  static kestrel::ExtractRunner WindowRunner(QWidget* parent, int codePage,
                                             std::function<void(const std::string&)> openPath);

  QLineEdit* FolderEdit() const { return m_pFolder; }
  CShellFolderTree* Tree() const { return m_pTree; }
  QPushButton* ExtractButton() const { return m_pExtract; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* NewFolderButton() const { return m_pNewFolder; }
  QCheckBox* OverwriteBox() const { return m_pOverwrite; }
  QCheckBox* UpdateBox() const { return m_pUpdate; }
  QCheckBox* ExpandDirBox() const { return m_pExpandDir; }
  QCheckBox* OpenFolderBox() const { return m_pOpenFolder; }

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  void OnInitDialog();
  void TakeChecks();
  void SetTargetsTo(const std::string& folder);

  QLineEdit* m_pFolder;
  CShellFolderTree* m_pTree;
  QPushButton *m_pExtract, *m_pCancel, *m_pNewFolder;
  QCheckBox *m_pOverwrite, *m_pUpdate, *m_pExpandDir, *m_pOpenFolder;
  bool m_bSaved = false;
};
