/*
 * Paints a bar with a percent text, and a variant that writes the same text into its owner's
 * window title. Position and range feed BarWidth for the pixels and Percent for the text.
 * CTaskbarProgress stays hidden as a widget: SetPercent and Show lead to UpdateTitle, which
 * changes the title only while shown. Its owner must outlive it.
 */
#include "widgets/text_progress.h"

#include <QPainter>
#include <QPalette>

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {
  const QPalette& pal = palette();
  m_barColor = pal.color(QPalette::Highlight);
  m_bkColor = pal.color(QPalette::Base);
  m_textColor = pal.color(QPalette::Highlight);
  m_textBarColor = pal.color(QPalette::Base);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int CTextProgressCtrl::Percent() const {
  // An empty or reversed range gives 0 and avoids dividing by zero. Otherwise position 2 in 0..3
  // gives 66.
  if (m_nUpper <= m_nLower) return 0;
  double fraction = double(m_nPos - m_nLower) / double(m_nUpper - m_nLower);
  return int(fraction * 100.0);
}

QString CTextProgressCtrl::PercentText() const {
  return m_bExtractMode ? QStringLiteral("%1% 압축 푸는...").arg(Percent()) : QStringLiteral("%1% 압축").arg(Percent());
}

int CTextProgressCtrl::BarWidth() const {
  if (m_nUpper <= m_nLower) return 0;
  // Multiplies in 64 bits so large ranges don't overflow: width 95 at 37 of 0..100 is 3515 / 100,
  // or 35 pixels.
  return int(int64_t(width()) * (m_nPos - m_nLower) / (m_nUpper - m_nLower));
}

int CTextProgressCtrl::SetPos(int pos) {
  int previous = m_nPos;
  m_nPos = pos;
  int bar = BarWidth();
  if (bar != m_nBarWidth) {
    m_nBarWidth = bar;
    update();
  }
  return previous;
}

void CTextProgressCtrl::SetRange(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
  // No position within the range gives -1, so the next SetPos repaints.
  m_nBarWidth = -1;
  update();
}

void CTextProgressCtrl::SetExtractMode(bool extract) {
  // Only schedules a repaint; painting happens later and sees the new mode.
  update();
  m_bExtractMode = extract;
}

void CTextProgressCtrl::SetText(const QString& text) {
  if (text == m_strText) return;
  m_strText = text;
  update();
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_nBarWidth = -1;
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
  if (m_nLower >= m_nUpper) return;
  QPainter p(this);  // Qt double-buffers widgets: no flicker to guard against
  QRect all = rect();
  int split = BarWidth();
  QRect left(all.left(), all.top(), split, all.height());
  QRect right(all.left() + split, all.top(), all.width() - split, all.height());
  p.fillRect(left, m_barColor);
  p.fillRect(right, m_bkColor);
  QFont f = font();
  f.setPixelSize(15);
  f.setBold(true);
  p.setFont(f);
  QString text = PercentText();
  // The text changes colour where the bar ends.
  p.setClipRect(left);
  p.setPen(m_textBarColor);
  // Both passes centre the text in the whole widget, so the two clipped halves join into one text.
  p.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, text);
  p.setClipRect(right);
  p.setPen(m_textColor);
  p.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, text);
}

CTaskbarProgress::CTaskbarProgress(QWidget* owner) : CTextProgressCtrl(nullptr), m_pOwner(owner) {
  SetRange(0, 100);
  SetBarColor(QColor(0x00, 0xFF, 0xFF));
  SetBkColor(QColor(0x8E, 0x8E, 0x8E));
  SetTextBarColor(QColor(0x3D, 0x3D, 0x3D));
  SetTextColor(QColor(0xFF, 0xFF, 0xFF));
  // Without an owner SetPercent and Show return early, so the null pointer is never used.
  m_bEnabled = owner != nullptr;
  hide();
}

CTaskbarProgress::~CTaskbarProgress() {
  if (IsShown()) Show(false);
}

void CTaskbarProgress::SetPercent(int percent) {
  if (!m_bEnabled) return;
  SetPos(percent);
  UpdateTitle();
}

void CTaskbarProgress::Show(bool show) {
  if (!m_bEnabled) return;
  if (show) {
    // Saved only on the change from hidden to shown; a repeated Show(true) would otherwise save
    // the percent text as the title.
    if (m_bHidden) m_strSavedTitle = m_pOwner->windowTitle();
    m_bHidden = false;
    UpdateTitle();
  } else {
    if (!m_bHidden) m_pOwner->setWindowTitle(m_strSavedTitle);
    m_bHidden = true;
  }
}

void CTaskbarProgress::UpdateTitle() {
  if (m_bEnabled && !m_bHidden) m_pOwner->setWindowTitle(PercentText());
}
