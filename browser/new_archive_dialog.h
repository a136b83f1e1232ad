// The file dialogs of the new-archive and add commands: our own, since Qt's file dialog cannot
// return files and folders together. A folder view where files and folders are picked (in list
// order), with the options of each command below it.
#pragma once
#include <QWidget>
#include <string>
#include <vector>

#include "browser/archive_options_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The folder and the picked items: a path field, an up button, the folder's list (folders
// first) and a line showing the selection.
class CSourcePicker : public QWidget {
  Q_OBJECT
 public:
  CSourcePicker(const QString& selectionLabel, QWidget* parent = nullptr);
  void SetFolder(const std::string& folder);
  std::string Folder() const { return m_strFolder; }
  // Selects these names of the current folder (nothing else stays selected).
  void SelectNames(const std::vector<std::string>& names);
  // Full paths of the selected items, top to bottom.
  std::vector<std::string> SelectedPaths() const;
  QListWidget* List() const { return m_pList; }
  QComboBox* SelectionCombo() const { return m_pSelection; }
  QLineEdit* FolderEdit() const { return m_pFolderEdit; }

 private:
  void Fill();
  void OnSelectionChanged();
  std::string m_strFolder;
  QLineEdit* m_pFolderEdit;
  QPushButton* m_pUp;
  QListWidget* m_pList;
  QComboBox* m_pSelection;
};

// "새 압축하기".
class CCustomFileDialog : public CArchiveOptionsDialog {
  Q_OBJECT
 public:
  explicit CCustomFileDialog(QWidget* parent = nullptr);

  std::vector<std::string> m_listSelected;  // full paths, in the list's order (top to bottom)

  void SetInitialFolder(const std::string& folder);
  int DoModal();
  void OnCompress() override;

  CSourcePicker* Picker() const { return m_pPicker; }

 private:
  void OnInitDialog();
  CSourcePicker* m_pPicker;
};

// "압축파일에 추가".
class CAddFile : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CAddFile(QWidget* parent = nullptr);

  int m_nOpenArchiveType = 0;  // in
  int m_bCancelled = 0;
  std::string m_strPassword;
  std::string m_strFolder;
  std::string m_strLevel;
  std::vector<std::string> m_listSelected;  // full paths, in the list's order (top to bottom)
  int m_bIncludeSubfolders = 1;

  void SetInitialFolder(const std::string& folder);
  int DoModal();
  void OnAdd();
  void OnCancelButton();
  void OnPassword();

  CSourcePicker* Picker() const { return m_pPicker; }
  QComboBox* LevelCombo() const { return m_pLevel; }
  QCheckBox* SubfoldersBox() const { return m_pSubfolders; }
  QPushButton* AddButton() const { return m_pAdd; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* PasswordButton() const { return m_pPassword; }

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  CSourcePicker* m_pPicker;
  QComboBox* m_pLevel;
  QCheckBox* m_pSubfolders;
  QPushButton *m_pAdd, *m_pCancel, *m_pPassword;
};
