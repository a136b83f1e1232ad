// "압축": the options the shell compress verbs ask before they compress the named files: the
// archive path (made unique, or chosen with the browse control), type, level, password, whether
// to include subfolders and whether to delete the sources afterwards. It writes nothing itself.
#pragma once
#include <string>

#include "platform/gui/kdialog.h"

class CBrowseEditCtrl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Texts and steps the creation dialogs share.
namespace kestrel::createui {
inline constexpr const char* kKestrelCaption = "케스트렐";
inline constexpr const char* kPasswordClearedText =
    "선택한 압축 종류는 암호를 지원하지 않습니다. 입력한 암호를 지웠습니다.";
inline constexpr const char* kBrowseToolTip = "Click Here to Browse!";
inline constexpr unsigned kBrowseNotifyMessage = 0x8064;

// Fills the level list, the highest first.
void FillLevels(QComboBox* combo);
// The password dialog without a file name; empty when cancelled.
std::string AskArchivePassword();
// The chosen type decides the password button and the name's extension. A password typed for a
// type without encryption would silently give an unencrypted archive: it is cleared with a message.
void FollowArchiveType(const QComboBox& typeBox, QLineEdit& name, QPushButton& passwordButton, std::string& type,
                       std::string& password, std::string& path);
// Takes the browse control's chosen name, numbered free of existing files, into the name field.
void TakeBrowsedName(CBrowseEditCtrl& browse, QLineEdit& name, std::string& path);
}  // namespace kestrel::createui

class CCompressOptionsDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CCompressOptionsDialog(QWidget* parent = nullptr);

  int m_bDeleteSources = 0;
  int m_bIncludeSubfolders = 0;
  int m_bCancelled = 0;
  std::string m_strFolder;       // in: base folder of the sources; out: the archive's folder when typed
  std::string m_strArchiveType;  // out
  std::string m_strLevel;        // out
  std::string m_strArchivePath;  // in: proposal; out: the chosen full path
  std::string m_strPassword;     // out

  int DoModal();
  void OnCompress();
  void OnCancelButton();
  void OnPassword();
  void OnBrowse();
  void OnArchiveTypeChange();

  QLineEdit* NameEdit() const { return m_pName; }
  QComboBox* TypeCombo() const { return m_pType; }
  QComboBox* LevelCombo() const { return m_pLevel; }
  QCheckBox* SubfoldersBox() const { return m_pSubfolders; }
  QCheckBox* DeleteBox() const { return m_pDelete; }
  QPushButton* CompressButton() const { return m_pCompress; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* PasswordButton() const { return m_pPassword; }
  CBrowseEditCtrl* BrowseControl() const { return m_pBrowse; }

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  void OnInitDialog();

  QLineEdit* m_pName;
  CBrowseEditCtrl* m_pBrowse;
  QComboBox *m_pType, *m_pLevel;
  QCheckBox *m_pSubfolders, *m_pDelete;
  QPushButton *m_pCompress, *m_pCancel, *m_pPassword;
  bool m_bInitialised = false;
};
