/*
 * Paints a fixed-size picture as a button that lies over the toolbar instead of taking part in its
 * layout. SetPicture draws and keeps a pixmap, and paintEvent only copies it. Because no layout
 * places the button, its owner has to call RepositionInDockBar whenever the bar's width or
 * contents may have changed. The mouse handlers put a text in the main window's status bar and
 * take it away again.
 */
#include "browser/logo_button.h"

#include <QAction>
#include <QApplication>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

CLogoButton::CLogoButton(QToolBar* dockBar) : QAbstractButton(dockBar), m_pDockBar(dockBar) {
  setObjectName("logo");
  setToolTip(QString::fromUtf8(kStatusText));
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  SetPicture(0);
}

QPixmap CLogoButton::DrawPicture(int index) {
  // The start and end colours of each picture's gradient; index % 3 picks the pair here and the
  // text line further down.
  static const QColor kSky[3][2] = {{QColor(20, 60, 120), QColor(90, 150, 210)},
                                    {QColor(120, 40, 20), QColor(230, 140, 60)},
                                    {QColor(20, 90, 60), QColor(110, 190, 130)}};
  QPixmap pm(227, 53);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 227, 53);
  g.setColorAt(0, kSky[index % 3][0]);
  g.setColorAt(1, kSky[index % 3][1]);
  p.fillRect(pm.rect(), g);
  // A small falcon in flight: two swept wings and a tail.
  QPainterPath bird;
  bird.moveTo(14, 30);
  bird.cubicTo(24, 14, 36, 12, 44, 24);
  bird.cubicTo(50, 14, 62, 12, 72, 18);
  bird.cubicTo(60, 22, 52, 28, 46, 34);
  bird.lineTo(42, 42);
  bird.lineTo(38, 34);
  bird.cubicTo(30, 28, 22, 28, 14, 30);
  p.fillPath(bird, QColor(250, 250, 245));
  QFont f = QApplication::font();
  f.setPixelSize(22);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(80, 0, 147, 34), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Kestrel"));
  f.setPixelSize(11);
  f.setBold(false);
  p.setFont(f);
  static const char* const kLines[3] = {"케스트렐 압축 프로그램", "빠르고 안전한 압축", "모든 압축 형식을 한 곳에서"};
  p.drawText(QRect(80, 34, 147, 17), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(kLines[index % 3]));
  return pm;
}

void CLogoButton::SetPicture(int index) {
  m_nPicture = index;
  m_picture = DrawPicture(index);
  // RepositionInDockBar works from this size, so the button has to take it before it is placed.
  resize(m_picture.size());
  update();
}

void CLogoButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, m_picture);
}

void CLogoButton::RepositionInDockBar() {
  if (!m_pDockBar) return;
  int edge = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // In a bar 800 wide with a frame width of 1, the left edge is 800 - 227 - 1 = 572.
  QPoint want(m_pDockBar->width() - width() - edge, 0);
  if (want != pos()) move(want);
  // Everything else the bar shows: its buttons and the extension button of those that no longer fit.
  QRect bars;
  for (QWidget* w : m_pDockBar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != this && w->isVisible()) bars = bars.united(w->geometry());
  // Both rectangles are in the bar's coordinates. A hidden button keeps its geometry, so the test
  // still works then and brings it back once the bar is wide enough.
  bool overlaps = bars.intersects(geometry());
  if (overlaps && isVisible())
    hide();
  else if (!overlaps && isHidden())
    show();
}

void CLogoButton::ShowStatusText() {
  if (auto* frame = qobject_cast<QMainWindow*>(window())) frame->statusBar()->showMessage(QString::fromUtf8(kStatusText));
}

void CLogoButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // Entering with a mouse button held, as in a drag, leaves the status bar as it is.
  if (!QApplication::mouseButtons()) ShowStatusText();
}

void CLogoButton::mouseMoveEvent(QMouseEvent* event) {
  QAbstractButton::mouseMoveEvent(event);
  // A held mouse button shows nothing new.
  if (!(event->buttons() & (Qt::LeftButton | Qt::RightButton))) ShowStatusText();
}

void CLogoButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (auto* frame = qobject_cast<QMainWindow*>(window())) frame->statusBar()->clearMessage();
}
