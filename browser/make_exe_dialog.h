// Asks where the self-extracting program goes and under which name.
#pragma once
#include <string>

#include "platform/gui/kdialog.h"

class QLineEdit;
class QPushButton;

class CMakeExeDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CMakeExeDialog(QWidget* parent = nullptr);

  int m_bCancelled = 0;
  std::string m_strFolder;    // in, out; emptied on cancel
  std::string m_strFileName;  // in, out; emptied on cancel

  int DoModal();
  void OnInitDialog();
  void OnConfirm();
  void OnCancelButton();
  void OnBrowseFolder();

  QLineEdit* FolderEdit() const { return m_pFolder; }
  QLineEdit* FileEdit() const { return m_pFile; }
  QPushButton* ConfirmButton() const { return m_pConfirm; }
  QPushButton* CancelButton() const { return m_pCancel; }

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  QLineEdit *m_pFolder, *m_pFile;
  QPushButton *m_pConfirm, *m_pCancel, *m_pBrowse;
};
