/*
 * Builds the progress widgets into the owner's layout and passes on what the owner reports; it
 * keeps no run state beyond what the widgets show. The buttons and the clock timer are only
 * created here: nothing in the panel connects or starts them. RunLocalLoop is separate and blocks
 * until the loop published in its slot is quit.
 */
#include "widgets/run_panel.h"

#include <QDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/text_progress.h"

CRunPanel::CRunPanel(QWidget* owner) : m_pOwner(owner) {
  auto* v = new QVBoxLayout(owner);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("경과 시간 :"), owner), 0, 0);
  m_pElapsed = new QLabel(owner);
  grid->addWidget(m_pElapsed, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("예상 시간 :"), owner), 1, 0);
  m_pEstimate = new QLabel(owner);
  grid->addWidget(m_pEstimate, 1, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);
  m_pStatus = new QLabel(owner);
  m_pStatus->setMinimumWidth(300);
  m_pStatus->setMaximumWidth(420);
  v->addWidget(m_pStatus);
  m_pProgress = new QProgressBar(owner);
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);
  m_pProgress->setTextVisible(false);
  v->addWidget(m_pProgress);
  auto* h = new QHBoxLayout;
  m_pPause = new QPushButton(QStringLiteral("중 지"), owner);
  m_pStop = new QPushButton(QStringLiteral("취 소"), owner);
  for (QPushButton* b : {m_pPause, m_pStop}) {
    b->setAutoDefault(false);
    b->setMinimumWidth(110);
    h->addWidget(b);
  }
  v->addLayout(h);
  m_pClockTimer = new QTimer(owner);
}

// The other widgets belong to the owner, but the mini progress has no parent. If still shown, it
// restores the owner's title as it dies, so the owner must outlive this call.
CRunPanel::~CRunPanel() { delete m_pMiniProgress; }

void CRunPanel::ShowStatus(const QString& text) {
  // Cuts to the maximum width, not the current one, so the result doesn't depend on the layout
  // having run.
  m_pStatus->setText(m_pStatus->fontMetrics().elidedText(text, Qt::ElideMiddle, m_pStatus->maximumWidth()));
  m_pStatus->setToolTip(text);
}

void CRunPanel::ShowPercent(int percent) {
  m_pProgress->setValue(percent);
  if (m_pMiniProgress) m_pMiniProgress->SetPercent(percent);
}

void CRunPanel::ShowClock(const std::string& elapsed, const std::string& estimate) {
  m_pElapsed->setText(QString::fromStdString(elapsed));
  m_pEstimate->setText(QString::fromStdString(estimate));
}

void CRunPanel::ShowPaused(bool paused) {
  m_pPause->setText(paused ? QStringLiteral("시 작") : QStringLiteral("중 지"));
}

void CRunPanel::Minimised(bool minimised, bool wanted, bool extractMode) {
  if (!minimised) {
    if (m_pMiniProgress) m_pMiniProgress->Show(false);
    return;
  }
  // Made at the first wanted minimise and then reused; once it exists, `wanted` no longer matters.
  if (!m_pMiniProgress && wanted) m_pMiniProgress = new CTaskbarProgress(m_pOwner);
  if (!m_pMiniProgress) return;
  m_pMiniProgress->SetExtractMode(extractMode);
  // Catches up with the bar before showing, so the first title already has the right percent and
  // mode.
  m_pMiniProgress->SetPercent(m_pProgress->value());
  m_pMiniProgress->Show(true);
}

QString CRunPanel::ElapsedText() const { return m_pElapsed->text(); }
QString CRunPanel::EstimateText() const { return m_pEstimate->text(); }
QString CRunPanel::StatusText() const { return m_pStatus->toolTip(); }
int CRunPanel::BarValue() const { return m_pProgress->value(); }

int RunLocalLoop(QDialog& dialog, QEventLoop*& slot) {
  QEventLoop loop;
  // Published before exec blocks, so code run by the loop can quit it; cleared afterwards because
  // the loop dies with this call.
  slot = &loop;
  loop.exec(QEventLoop::DialogExec);
  slot = nullptr;
  return dialog.result();
}
