// Makes one folder inside a given folder (the extract-options dialog's "new folder").
#pragma once
#include <string>

#include "platform/gui/kdialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CNewFolderDlg : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CNewFolderDlg(QWidget* parent = nullptr);

  int m_bCreated = 0;
  std::string m_strBaseFolder;  // in: where the folder is made
  std::string m_strNewFolder;   // out: full path of the new folder, empty after cancel

  int DoModal();
  void OnInitDialog();
  void OnCreateFolder();   // the OK button
  void OnCancelButton();

  QLineEdit* NameEdit() const { return m_pName; }
  QPushButton* OkButton() const { return m_pOk; }
  QPushButton* CancelButton() const { return m_pCancel; }

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  void CenterOnScreen();
  QLabel* m_pBase;
  QLineEdit* m_pName;
  QPushButton *m_pOk, *m_pCancel;
};
