/*
 * Shows the existing file and the entry that would replace it side by side, and records the user's
 * choice in integer flags. Ask is the whole round trip: it copies the question into a new dialog,
 * runs it modally and turns the flags into an OverwriteAnswer. Every button ends the dialog
 * through OnOK, so the answer lies in the flags and not in the result of DoModal.
 */
#include "widgets/overwrite_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/date_text.h"
#include "common/wintime.h"
#include "platform/fs.h"
#include "widgets/shell_file_info.h"

COverwriteConfirmDialog::COverwriteConfirmDialog(QWidget* parent) : KDialog(parent) {
  setWindowTitle(QStringLiteral("파일 겹쳐쓰기 확인"));
  auto* outer = new QVBoxLayout(this);
  auto* group = new QGroupBox(this);
  auto* g = new QVBoxLayout(group);
  m_pPath = new QLabel(group);
  m_pPath->setObjectName("path");
  m_pPath->setWordWrap(true);
  m_pPath->setMinimumWidth(330);
  g->addWidget(m_pPath);
  g->addSpacing(8);
  g->addWidget(new QLabel(QStringLiteral("이 파일을"), group));
  auto* oldRow = new QHBoxLayout;
  m_pOldIcon = new QLabel(group);
  m_pOldIcon->setFixedSize(40, 40);
  m_pOldText = new QLabel(group);
  oldRow->addSpacing(10);
  oldRow->addWidget(m_pOldIcon);
  oldRow->addWidget(m_pOldText, 1);
  g->addLayout(oldRow);
  g->addSpacing(8);
  g->addWidget(new QLabel(QStringLiteral("이 파일로 바꾸시겠습니까?"), group));
  auto* newRow = new QHBoxLayout;
  m_pNewIcon = new QLabel(group);
  m_pNewIcon->setFixedSize(40, 40);
  m_pNewText = new QLabel(group);
  newRow->addSpacing(10);
  newRow->addWidget(m_pNewIcon);
  newRow->addWidget(m_pNewText, 1);
  g->addLayout(newRow);
  outer->addWidget(group);
  m_pApplyAll = new QCheckBox(QStringLiteral("모든 파일에 적용"), this);
  outer->addWidget(m_pApplyAll);
  auto* buttons = new QHBoxLayout;
  m_pYes = new QPushButton(QStringLiteral("예"), this);
  m_pNo = new QPushButton(QStringLiteral("아니오"), this);
  m_pCancel = new QPushButton(QStringLiteral("취소"), this);
  for (QPushButton* b : {m_pYes, m_pNo, m_pCancel}) {
    // Keeps QDialog from choosing one of the three as the button for Enter.
    b->setAutoDefault(false);
    b->setMinimumWidth(100);
    buttons->addWidget(b);
  }
  outer->addLayout(buttons);

  connect(m_pYes, &QPushButton::clicked, this, [this] {
    m_bOverwrite = 1;
    m_bApplyToAll = m_pApplyAll->isChecked() ? 1 : 0;
    OnOK();
  });
  connect(m_pNo, &QPushButton::clicked, this, [this] {
    m_bOverwrite = 0;
    OnOK();
  });
  connect(m_pCancel, &QPushButton::clicked, this, [this] {
    // Cancel clears the overwrite flag too, so code that looks only at that flag still leaves the
    // file alone.
    m_bOverwrite = 0;
    m_bCancel = 1;
    OnOK();
  });
}

// The close box answers No: a Yes given to an earlier question is never repeated.
void COverwriteConfirmDialog::OnCloseBox() {
  m_bOverwrite = 0;
  OnOK();
}

// The size is written as a plain byte count, without scaling or digit grouping: 1536 gives "1536
// Bytes". An empty date leaves the second line blank.
std::string COverwriteConfirmDialog::SizeDateText(uint64_t size, const std::string& date) {
  return std::to_string(size) + " Bytes\n" + date;
}

void COverwriteConfirmDialog::ReadExistingFileInfo() {
  // A size that cannot be read counts as 0, so the dialog still opens and shows "0 Bytes".
  m_nOldSize = kestrel::fs::FileSize(m_strFilePath).value_or(0);
  // Cleared first, so that a file whose time cannot be read shows no date instead of one left from
  // an earlier question.
  m_strOldDate.clear();
  if (auto t = kestrel::fs::ModTime(m_strFilePath))
    m_strOldDate = kestrel::FormatDateText(kestrel::wintime::UnixToLocalSystemTime(*t), kestrel::HourZero::AsZero);
}

void COverwriteConfirmDialog::OnInitDialog() {
  m_pPath->setText(QString::fromStdString(m_strFilePath));
  m_pNewText->setText(QString::fromStdString(SizeDateText(m_nNewSize, m_strNewDate)));
  // Has to run before the old text is built, since it fills m_nOldSize and m_strOldDate.
  ReadExistingFileInfo();
  m_pOldText->setText(QString::fromStdString(SizeDateText(m_nOldSize, m_strOldDate)));
  // The icon is looked up by file name alone, and one lookup serves both rows because the entry
  // would take the same name.
  QIcon icon = CShellFileInfo::GetIcon(QString::fromStdString(kestrel::fs::FileName(m_strFilePath)));
  m_pOldIcon->setPixmap(icon.pixmap(32, 32));
  m_pNewIcon->setPixmap(icon.pixmap(32, 32));
  m_pApplyAll->setChecked(m_bApplyToAllDefault != 0);
}

// The dialog is local to the call, so its result flags start at 0 for each question. They are read
// only after DoModal returns, while the dialog still exists.
OverwriteAnswer COverwriteConfirmDialog::Ask(QWidget* parent, const OverwriteQuestion& question) {
  COverwriteConfirmDialog dlg(parent);
  dlg.m_strFilePath = question.targetPath;
  dlg.m_nNewSize = question.entrySize;
  dlg.m_strNewDate = question.dateText;
  dlg.m_bApplyToAllDefault = question.applyToAllIn ? 1 : 0;
  dlg.DoModal();
  OverwriteAnswer answer;
  answer.overwrite = dlg.m_bOverwrite != 0;
  answer.applyToAll = dlg.m_bApplyToAll != 0;
  answer.cancelled = dlg.m_bCancel != 0;
  return answer;
}

// The input members must be set before this call, because the controls are filled from them once,
// ahead of exec().
int COverwriteConfirmDialog::DoModal() {
  OnInitDialog();
  return exec();
}

QString COverwriteConfirmDialog::PathText() const { return m_pPath->text(); }
QString COverwriteConfirmDialog::OldText() const { return m_pOldText->text(); }
QString COverwriteConfirmDialog::NewText() const { return m_pNewText->text(); }
