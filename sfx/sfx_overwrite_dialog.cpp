/*
 * Shows the existing file and the archive entry side by side, each with size and time, and records
 * what the person chose. Yes, No, Cancel and the close box all end in Answer, which stores the
 * choice in the public fields and closes the dialog. The caller reads those fields after exec
 * returns.
 */
#include "sfx/sfx_overwrite_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/fs.h"
#include "sfx/sfx_payload.h"

namespace {

QString SizeTimeText(uint64_t size, const std::string& time) {
  return QStringLiteral("%1 Bytes\n%2").arg(qulonglong(size)).arg(QString::fromStdString(time));
}

}  // namespace

CSfxOverwriteDialog::CSfxOverwriteDialog(const std::string& targetPath, uint64_t entrySize,
                                         const std::string& entryTime, bool applyToAll, QWidget* parent)
    : KDialog(parent) {
  setWindowTitle(QStringLiteral("Overwrite File"));
  auto* group = new QGroupBox(this);
  auto* g = new QVBoxLayout(group);
  auto* path = new QLabel(QString::fromStdString(targetPath), group);
  path->setWordWrap(true);
  g->addWidget(path);
  g->addWidget(new QLabel(QStringLiteral("Would you want to replace the existing file"), group));
  // A file whose size or time cannot be read is shown with 0 bytes or the local time of Unix
  // second 0; the question is asked all the same.
  uint64_t oldSize = kestrel::fs::FileSize(targetPath).value_or(0);
  int64_t oldTime = kestrel::fs::ModTime(targetPath).value_or(0);
  g->addWidget(new QLabel(SizeTimeText(oldSize, kestrel::sfx::PromptTimeText(oldTime)), group));
  g->addWidget(new QLabel(QStringLiteral("with this one?"), group));
  g->addWidget(new QLabel(SizeTimeText(entrySize, entryTime), group));
  m_pApplyAll = new QCheckBox(QStringLiteral("Apply All Files"), this);
  m_pApplyAll->setChecked(applyToAll);
  m_pYes = new QPushButton(QStringLiteral("Yes"), this);
  m_pNo = new QPushButton(QStringLiteral("No"), this);
  m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_pYes);
  buttons->addWidget(m_pNo);
  buttons->addWidget(m_pCancel);
  auto* top = new QVBoxLayout(this);
  top->addWidget(group);
  top->addWidget(m_pApplyAll);
  top->addLayout(buttons);
  // No and Cancel both leave the file alone; only m_bCancel tells them apart.
  connect(m_pYes, &QPushButton::clicked, this, [this] { Answer(true, false); });
  connect(m_pNo, &QPushButton::clicked, this, [this] { Answer(false, false); });
  connect(m_pCancel, &QPushButton::clicked, this, [this] { Answer(false, true); });
}

// The fields are set before OnOK, because the caller reads them as soon as the dialog has ended.
// The check box is recorded for every answer, Cancel included.
void CSfxOverwriteDialog::Answer(bool overwrite, bool cancel) {
  m_bOverwrite = overwrite;
  m_bCancel = cancel;
  m_bApplyToAll = m_pApplyAll->isChecked();
  OnOK();
}

// Closing the window counts as Cancel, not as No for this one file.
void CSfxOverwriteDialog::OnCloseBox() { Answer(false, true); }
