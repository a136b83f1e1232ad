// Where and how to extract an image, or one entry of it; then runs the progress dialog. Hidden in
// open-file mode, where the entry goes to a scratch folder and is opened.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/kdialog.h"

class CShellFolderTree;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kestrel::platter {

class CImageExtractProgressDialog;

class CImageExtractDialog : public gui::KDialog {
  Q_OBJECT

 public:
  explicit CImageExtractDialog(QWidget* parent = nullptr);
  ~CImageExtractDialog() override;

  // Set by the caller: element 0 of each list.
  std::vector<std::string> m_arrTargetFolders;  // the default target: the image's folder
  std::vector<std::string> m_arrImagePaths;
  std::vector<std::string> m_arrImageNames;     // titles the dialog, names the per-image folder
  bool m_bSingleEntry = false;
  size_t m_nEntryIndex = 0;
  bool m_bOpenFileMode = false;
  bool m_bPresetOverwrite = false;

  // Exchanged with the controls.
  bool m_bOverwrite = false;
  bool m_bOpenAfter = true;
  bool m_bUseFolderNames = true;
  std::string m_strTargetFolder;
  bool m_bSpecialFolder = false;

  // The folder the run went to (for the caller and tests).
  std::string m_strResolvedTarget;
  // Runs the configured progress dialog; tests replace it to look at what it was given.
  std::function<void(CImageExtractProgressDialog&)> m_runProgress;

  int DoModal();
  void OnExtract();
  void OnCancelButton();

  // The typed folder: an absolute path as typed, an empty box the home folder, anything else
  // below the home folder.
  static std::string ResolveTypedFolder(const std::string& typed);

  QLineEdit* FolderEdit() const { return m_pFolder; }
  CShellFolderTree* Tree() const { return m_pTree; }
  QCheckBox* OverwriteBox() const { return m_pOverwriteBox; }
  QCheckBox* FolderNamesBox() const { return m_pFolderNamesBox; }
  QCheckBox* OpenAfterBox() const { return m_pOpenAfterBox; }

 private:
  void OnInitDialog();
  void OnTreeChosen(const std::string& path);

  QLineEdit* m_pFolder;
  QPushButton *m_pExtract, *m_pCancel;
  CShellFolderTree* m_pTree;
  QCheckBox *m_pOverwriteBox, *m_pFolderNamesBox, *m_pOpenAfterBox;
};

// The extract command for an image: the whole image, or only the entry chosen in the contents view.
void RunImageExtractCommand(QWidget* parent, const std::string& imagePath, std::optional<size_t> entryIndex);

// The contents view's open: extracts entry `index` of the image into `scratchFolder` (a private
// folder the caller owns) without showing anything, and hands the file to the desktop's opener.
// Returns the extracted file, empty when nothing was written.
std::string OpenImageEntry(const std::string& imagePath, size_t index, const std::string& scratchFolder,
                           const std::function<void(const std::string&)>& openPath = {});

}  // namespace kestrel::platter
