/*
 * Places a progress bar over the part of a status bar label that its message leaves free. Create
 * ties the bar to the status bar and the label; Resize then derives the geometry from the label's
 * rectangle, again whenever the event filter sees the status bar resized or laid out. Until Create
 * has succeeded, SetPos, Clear and Resize do nothing.
 */
#include "browser/progress_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>

CProgressBar::CProgressBar() : QProgressBar(nullptr) { setTextVisible(false); }

CProgressBar::~CProgressBar() {
  Clear();
  if (m_pStatusBar) m_pStatusBar->removeEventFilter(this);
}

bool CProgressBar::Create(QStatusBar* statusBar, QLabel* pane, const QString& text, int sizePercent, int maximum,
                          bool smooth) {
  if (!statusBar || !pane) return false;
  m_pStatusBar = statusBar;
  m_pPane = pane;
  setParent(statusBar);
  setRange(0, maximum);
  setValue(0);
  // Qt draws one style of bar; the smooth flag has nothing to choose between.
  (void)smooth;
  m_strMessage = text;
  m_nSizePercent = sizePercent;
  m_strPrevText = pane->text();
  statusBar->installEventFilter(this);
  show();
  Resize();
  return true;
}

void CProgressBar::SetPos(int pos) {
  if (!m_pStatusBar) return;
  // Clear hides the bar, so the next position brings it back. It is shown before Resize because
  // Resize writes the message into the pane only while the bar is visible.
  if (!isVisible()) {
    show();
    Resize();
  }
  setValue(pos);
}

void CProgressBar::Clear() {
  if (!m_pStatusBar) return;
  hide();
  // The message pane goes back to the idle text.
  m_pPane->setText(QStringLiteral("준비"));
  m_pStatusBar->update();
}

void CProgressBar::SetText(const QString& text) {
  m_strMessage = text;
  Resize();
}

void CProgressBar::SetSize(int percent) {
  m_nSizePercent = percent;
  Resize();
}

void CProgressBar::Resize() {
  if (!m_pStatusBar || !m_pPane) return;
  if (isVisible()) m_pPane->setText(m_strMessage);
  QFontMetrics fm(m_pPane->font());
  int w = fm.horizontalAdvance(m_strMessage);
  int b = fm.horizontalAdvance(QLatin1Char(' '));
  QRect r = m_pPane->geometry();
  int left = r.left(), right = r.left() + r.width(), top = r.top(), bottom = r.top() + r.height();
  // With a pane from 0 to 200, a message 40 wide and spaces 4 wide, left becomes 56; at 50 per
  // cent, half of the remaining 144 goes and right becomes 128.
  if (!m_strMessage.isEmpty()) left += w + 4 * b;
  right = right - (right - left) * (100 - m_nSizePercent) / 100;
  if (right < left) right = left;
  int m = (bottom - top) / 10;
  top += m;
  bottom -= m;
  QRect want(left, top, right - left, bottom - top);
  if (want != m_rcLast) {
    setGeometry(want);
    m_rcLast = want;
  }
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_pStatusBar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) Resize();
  return QProgressBar::eventFilter(watched, event);
}
