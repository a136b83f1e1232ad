// The question asked when an extracted file would replace an existing one: yes, no or cancel,
// with a box that applies the answer to the rest of the run.
#pragma once
#include <cstdint>
#include <string>

#include "extract/output/extract_host.h"
#include "platform/gui/kdialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

class COverwriteConfirmDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit COverwriteConfirmDialog(QWidget* parent = nullptr);

  // In, set before each DoModal.
  int m_bApplyToAllDefault = 0;
  std::string m_strFilePath;   // the existing file
  uint64_t m_nNewSize = 0;     // the entry that would replace it
  std::string m_strNewDate;    // the entry's date, prompt form
  // Out.
  int m_bApplyToAll = 0;
  int m_bCancel = 0;
  int m_bOverwrite = 0;
  // Read from the existing file when the dialog opens.
  uint64_t m_nOldSize = 0;
  std::string m_strOldDate;

  int DoModal();
  // Asks `question` in a dialog owned by `parent` and gives the answer (call on the GUI thread).
  static OverwriteAnswer Ask(QWidget* parent, const OverwriteQuestion& question);
  // Fills the controls from the members (done by DoModal; tests call it to look at the dialog).
  void OnInitDialog();
  // "%llu Bytes\n<date>" as both size texts show.
  static std::string SizeDateText(uint64_t size, const std::string& date);

  QPushButton* YesButton() const { return m_pYes; }
  QPushButton* NoButton() const { return m_pNo; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QCheckBox* ApplyToAllBox() const { return m_pApplyAll; }
  QString PathText() const;
  QString OldText() const;
  QString NewText() const;

 protected:
  void OnCloseBox() override;

 private:
  void ReadExistingFileInfo();
  QLabel *m_pPath, *m_pOldIcon, *m_pOldText, *m_pNewIcon, *m_pNewText;
  QCheckBox* m_pApplyAll;
  QPushButton *m_pYes, *m_pNo, *m_pCancel;
};
