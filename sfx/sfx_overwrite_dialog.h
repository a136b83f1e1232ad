// The stub's question before an entry replaces an existing file.
#pragma once
#include <cstdint>
#include <string>

#include "platform/gui/kdialog.h"

class QCheckBox;
class QPushButton;

// One object asks one question: construct it, run exec, then read the three result fields.
class CSfxOverwriteDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  CSfxOverwriteDialog(const std::string& targetPath, uint64_t entrySize, const std::string& entryTime,
                      bool applyToAll, QWidget* parent = nullptr);
  // At most one of m_bOverwrite and m_bCancel is true; both false means No, which is also the
  // result if Answer is not reached.
  bool m_bOverwrite = false, m_bApplyToAll = false, m_bCancel = false;
  QPushButton* YesButton() const { return m_pYes; }
  QPushButton* NoButton() const { return m_pNo; }
  QCheckBox* ApplyToAllBox() const { return m_pApplyAll; }

 protected:
  void OnCloseBox() override;

 private:
  void Answer(bool overwrite, bool cancel);
  QCheckBox* m_pApplyAll;
  QPushButton *m_pYes, *m_pNo, *m_pCancel;
};
