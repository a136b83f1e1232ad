// What the two dialogs that make a new archive ask alike: the archive's name (typed, or chosen
// with the browse control), type, level, password, whether to include subfolders and whether to
// delete the sources afterwards. Each dialog lays the controls out its own way and checks its own
// inputs before taking the choices.
#pragma once
#include <string>

#include "create/write_workers.h"
#include "platform/gui/kdialog.h"

class CBrowseEditCtrl;
class QCheckBox;
class QComboBox;
class QGridLayout;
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
}  // namespace kestrel::createui

class CArchiveOptionsDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  int m_bCancelled = 0;
  std::string m_strFolder;
  std::string m_strArchiveType;
  std::string m_strLevel;
  std::string m_strArchivePath;
  std::string m_strPassword;
  int m_bIncludeSubfolders = 1;
  int m_bDeleteSources = 0;

  virtual void OnCompress() = 0;
  void OnCancelButton();
  void OnPassword();
  void OnBrowse();
  // The chosen type decides the password button and the name's extension. A password typed for a
  // type without encryption would silently give an unencrypted archive: it is cleared with a message.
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
  struct Texts {
    const char* nameLabel;
    const char* compressButton;
    const char* deleteBox;    // the check box's own text
    const char* deleteLabel;  // or a label beside a box without text
  };
  CArchiveOptionsDialog(QWidget* parent, const Texts& texts);

  // The name, type and level rows and the two check boxes; the dialog places it.
  QGridLayout* OptionsGrid() const { return m_pGrid; }
  // Fills the type and level lists, readies the browse control and checks the boxes' defaults.
  void FillChoices(kestrel::create::TypeList list);
  // The type, level and boxes as chosen, into the members.
  void TakeChoices();
  void OnCloseBox() override { OnCancelButton(); }

  bool m_bInitialised = false;

 private:
  QGridLayout* m_pGrid;
  QLineEdit* m_pName;
  CBrowseEditCtrl* m_pBrowse;
  QComboBox *m_pType, *m_pLevel;
  QCheckBox *m_pSubfolders, *m_pDelete;
  QPushButton *m_pCompress, *m_pCancel, *m_pPassword;
};
