// Asks the password of an encrypted archive entry. The caller reads m_strPassword whatever
// closed the dialog: OK, Enter and the close box give the typed text, the cancel button none.
#pragma once
#include <string>

#include "platform/gui/kdialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CArchivePasswordDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  // The programs show the same dialog with their own wording.
  enum class Wording { Kestrel, Kest7z, Sfx };
  explicit CArchivePasswordDialog(QWidget* parent = nullptr, Wording wording = Wording::Kestrel);

  std::string m_strFileName;  // in: the entry that needs the password
  std::string m_strPassword;  // out

  int DoModal();
  void OnInitDialog();
  void OnOK() override;
  void OnCancelButton();

  QLineEdit* PasswordEdit() const { return m_pEdit; }
  QPushButton* OkButton() const { return m_pOk; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QString FileText() const;

 protected:
  void OnCloseBox() override { OnOK(); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* m_pFile;
  QLineEdit* m_pEdit;
  QPushButton *m_pOk, *m_pCancel;
};
