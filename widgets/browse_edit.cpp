/*
 * Draws a button beside a text field and keeps the path the user picks in a dialog or types. A
 * click by mouse or key runs Browse, which opens the folder or file dialog by style, stores the
 * result through ShowChosen and then tells the owner by signals. The chosen paths and the typed
 * text are kept apart: IsTextEdited decides which of the two the path getters return. LayoutParts
 * computes the rectangles that painting and mouse handling share, so it has to run after a change
 * of size, style, caption or font.
 */
#include "widgets/browse_edit.h"

#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>
#include <QToolTip>

namespace {

// "All Files (*.*)|*.*||" -> {"All Files (*)"}: Linux names need no dot to match.
QStringList QtFilters(const QString& filter) {
  QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    QString text = parts[i];
    text.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
    // Qt reads the patterns from the parentheses, so "Logs" with "*.log;*.txt" becomes "Logs
    // (*.log *.txt)". A description that already has a parenthesis is passed on with its own
    // patterns.
    out << (text.contains('(') ? text : text + " (" + patterns.replace(';', ' ') + ")");
  }
  return out;
}

}  // namespace

CBrowseEditCtrl::CBrowseEditCtrl(QWidget* parent, unsigned style) : QWidget(parent), m_dwStyle(style) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves arrive only while a button is held, and the hot state would not follow
  // the pointer.
  setMouseTracking(true);
  m_pEdit = new QLineEdit(this);
  m_pEdit->setObjectName("browseEdit");
  m_pEdit->setTextMargins(1, 0, 1, 0);
  m_pEdit->setReadOnly(!(m_dwStyle & kEditable));
  // textEdited fires for typing but not for setText, so ShowChosen can fill the field without
  // marking it as edited.
  connect(m_pEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!(m_dwStyle & kEditable) || m_bBrowsing) return;
    m_strText = text;
    m_bTextEdited = true;
  });
  setMinimumHeight(m_pEdit->sizeHint().height());
  LayoutParts();
}

void CBrowseEditCtrl::SetStyle(unsigned style) {
  m_dwStyle = style;
  m_pEdit->setReadOnly(!(m_dwStyle & kEditable));
  LayoutParts();
  update();
}

void CBrowseEditCtrl::SetToolTipText(const QString& text) { m_strToolTip = text; }

void CBrowseEditCtrl::SetCaption(const QString& caption) {
  m_strCaption = caption;
  LayoutParts();
  update();
}

// Splits the client area between button and field. In glyph mode the button is 16 + 11 = 27 wide:
// a control 200 wide, with the button on the right, gets the field at 0..172 and the button at
// 173..199. At 27 or less the button takes everything and the field is hidden.
void CBrowseEditCtrl::LayoutParts() {
  QSize content(16, 16);
  if (!(m_dwStyle & kGlyphMode)) content = fontMetrics().size(Qt::TextSingleLine, m_strCaption);
  int buttonWidth = std::max(content.width(), 16) + 11;
  QRect client = rect();
  m_rcButton = client;
  if (client.width() > buttonWidth) {
    if (m_dwStyle & kButtonLeft)
      m_rcButton.setRight(client.left() + buttonWidth - 1);
    else
      m_rcButton.setLeft(client.right() - buttonWidth + 1);
  }
  QRect inner = m_rcButton.adjusted(2, 2, -2, -2);
  // Content larger than the button's inside is cut to it, so a long caption cannot be drawn over
  // the frame.
  int w = std::min(content.width(), inner.width()), h = std::min(content.height(), inner.height());
  m_rcContent = QRect(inner.left() + (inner.width() - w) / 2, inner.top() + (inner.height() - h) / 2, w, h);
  m_rcEdit = client;
  if (m_rcButton == client)
    m_rcEdit = QRect();
  else if (m_dwStyle & kButtonLeft)
    m_rcEdit.setLeft(m_rcButton.right() + 1);
  else
    m_rcEdit.setRight(m_rcButton.left() - 1);
  m_pEdit->setGeometry(m_rcEdit);
  m_pEdit->setVisible(!m_rcEdit.isEmpty());
}

QImage CBrowseEditCtrl::DrawGlyph(unsigned style, bool enabled) {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  // Picks the enabled or the disabled shade. QColor ignores the alpha byte of a QRgb, so 0x000000
  // is opaque black, not transparent.
  auto c = [enabled](QRgb on, QRgb off) { return QColor(enabled ? on : off); };
  QColor black = c(0x000000, 0x808080), white = c(0xffffff, 0xffffff), yellow = c(0xffff00, 0xc0c0c0),
         olive = c(0x808000, 0x808080), grey = c(0x808080, 0xa0a0a0), silver = c(0xc0c0c0, 0xc0c0c0),
         blue = c(0x0000ff, 0x808080), cyan = c(0x00ffff, 0xc0c0c0);
  auto line = [&p](QColor col, int x1, int y1, int x2, int y2) {
    p.setPen(col);
    p.drawLine(x1, y1, x2, y2);
  };
  // A folder's body: filled inside, edged on the left, bottom and right.
  auto body = [&line](QColor fill, QColor edge, int left, int top, int right, int bottom) {
    // Fills the rows strictly between top and bottom; the top edge is left to the caller. The
    // highlight lines lie on this fill, so they must be drawn after the body.
    for (int y = top + 1; y < bottom; ++y) line(fill, left + 1, y, right - 1, y);
    line(edge, left, top, left, bottom);
    line(edge, left, bottom, right, bottom);
    line(edge, right, top + 1, right, bottom);
  };
  if (style & kGlyph1) {
    // A folder with a curved arrow above its right end.
    body(yellow, black, 1, 6, 13, 14);
    line(black, 2, 5, 5, 5);
    line(black, 6, 6, 12, 6);
    line(white, 2, 7, 11, 7);
    line(white, 2, 7, 2, 12);
    line(olive, 3, 13, 12, 13);
    line(olive, 12, 8, 12, 13);
    line(black, 9, 1, 12, 1);
    line(black, 13, 2, 14, 3);
    line(black, 14, 4, 14, 5);
    line(black, 13, 4, 15, 4);
  } else if (style & kGlyph2) {
    body(silver, black, 0, 5, 14, 13);
    line(white, 1, 6, 13, 6);
    line(grey, 1, 12, 13, 12);
    line(black, 1, 4, 5, 4);
    line(yellow, 2, 8, 12, 8);
  } else {
    body(cyan, blue, 1, 5, 14, 13);
    line(blue, 2, 4, 6, 4);
    line(white, 2, 6, 12, 6);
  }
  return img;
}

// Paints the button alone, since the field is a child widget that paints itself. A flat button has
// a frame only while pressed or hot.
void CBrowseEditCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(m_rcButton, pal.color(QPalette::Button));
  auto frame = [&p](QRect r, QColor topLeft, QColor bottomRight) {
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn second, so the top right and bottom left corners take this colour.
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  };
  QColor light = pal.color(QPalette::Light), mid = pal.color(QPalette::Mid), dark = pal.color(QPalette::Shadow),
         midlight = pal.color(QPalette::Midlight);
  QRect r = m_rcButton;
  if (m_dwStyle & kFlat) {
    if (m_bPressed)
      frame(r, dark, light);
    else if (m_bHot)
      frame(r, light, mid);
  } else if (!m_bPressed) {
    frame(r, light, dark);
    frame(r.adjusted(1, 1, -1, -1), midlight, mid);
  } else {
    frame(r, dark, dark);
    frame(r.adjusted(1, 1, -1, -1), mid, mid);
  }
  QRect content = m_rcContent;
  if (m_bPressed) content.translate(1, 1);
  if (content.isEmpty()) return;
  if (m_dwStyle & kGlyphMode) {
    p.drawImage(content, DrawGlyph(m_dwStyle, isEnabled()));
  } else if (!m_strCaption.isEmpty()) {
    // Disabled text looks engraved: a light copy one pixel down and right, then the darker text
    // over it.
    if (!isEnabled()) {
      p.setPen(light);
      p.drawText(content.translated(1, 1), Qt::AlignCenter, m_strCaption);
      p.setPen(mid);
    } else {
      p.setPen(pal.color(QPalette::ButtonText));
    }
    p.drawText(content, Qt::AlignCenter, m_strCaption);
  }
}

bool CBrowseEditCtrl::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The tip belongs to the button alone. Passing its rectangle makes Qt hide the tip once the
    // pointer leaves it.
    if (m_rcButton.contains(help->pos()) && !m_strToolTip.isEmpty())
      QToolTip::showText(help->globalPos(), m_strToolTip, this, m_rcButton);
    else
      QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

void CBrowseEditCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutParts();
}

void CBrowseEditCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_rcButton.contains(event->position().toPoint())) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_pEdit->deselect();
  // Remembers that the press began on the button; a release without it is not a click.
  m_bCaptured = true;
  m_bPressed = true;
  update();
}

void CBrowseEditCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_bCaptured || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  // The pressed state is cleared before Click, because Click runs a modal dialog and the button
  // would look held down behind it.
  m_bCaptured = false;
  m_bPressed = false;
  update();
  if (m_rcButton.contains(event->position().toPoint())) Click();
}

void CBrowseEditCtrl::mouseMoveEvent(QMouseEvent* event) {
  bool inside = m_rcButton.contains(event->position().toPoint());
  if (inside != m_bHot) {
    m_bHot = inside;
    // Dragging off the button while holding it lets it come up, and dragging back presses it
    // again. The release then clicks only if it happens inside.
    if (m_bCaptured) m_bPressed = inside;
    update();
  }
  QWidget::mouseMoveEvent(event);
}

void CBrowseEditCtrl::leaveEvent(QEvent* event) {
  if (m_bHot) {
    m_bHot = false;
    if (!m_bCaptured) m_bPressed = false;
    update();
  }
  QWidget::leaveEvent(event);
}

void CBrowseEditCtrl::keyPressEvent(QKeyEvent* event) {
  // Space only shows the button pressed and clicks on release, while Enter clicks at once.
  // Auto-repeated spaces are left out so that holding the key does not click repeatedly.
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    m_bPressed = true;
    update();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CBrowseEditCtrl::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    m_bPressed = false;
    update();
    Click();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void CBrowseEditCtrl::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The field takes the focus with its text selected, as a field one tabs into.
  if (m_pEdit->isVisible()) {
    m_pEdit->setFocus(event->reason());
    m_pEdit->selectAll();
  }
}

void CBrowseEditCtrl::changeEvent(QEvent* event) {
  // The caption's measured size sets the button width, so a new font moves the field's edge too.
  if (event->type() == QEvent::FontChange) LayoutParts();
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

// clicked comes after a cancelled dialog too and carries no result; notify is the signal that
// does. By then the new path can already be read.
void CBrowseEditCtrl::Click() {
  Browse();
  emit clicked();
}

int CBrowseEditCtrl::Browse() {
  // The dialog runs its own event loop, so a second call can arrive while the first is open; it
  // returns as cancelled. The flag stays set during notify, so a handler that calls Browse gets
  // the same answer.
  if (m_bBrowsing) return kCancelled;
  m_bBrowsing = true;
  int result = (m_dwStyle & kFolderMode) ? BrowseForFolder() : BrowseForFile();
  if (m_nNotifyMessage != 0) emit notify(m_nNotifyMessage, result);
  m_bBrowsing = false;
  return result;
}

// Makes the chosen path the current text and drops any earlier typing, so that the getters return
// m_paths again.
void CBrowseEditCtrl::ShowChosen(const QString& first) {
  m_pEdit->setText(first);
  m_pEdit->selectAll();
  m_bTextEdited = false;
  m_strText = first;
}

int CBrowseEditCtrl::BrowseForFolder() {
  QFileDialog dlg(parentWidget(), m_strDialogTitle.isEmpty() ? m_strFolderPrompt : m_strDialogTitle);
  dlg.setObjectName("browseFolderDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setLabelText(QFileDialog::LookIn, m_strFolderPrompt);
  // Opens at the typed folder if the text was edited, otherwise at the last chosen one.
  QString current = GetPathText();
  if (!current.isEmpty()) dlg.setDirectory(current);
  // No member has changed up to here, so cancelling keeps the earlier choice and any typed text.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return kCancelled;
  QString path = QDir::cleanPath(dlg.selectedFiles().first());
  m_paths = {path};
  // The plain length, without the extra characters that BrowseForFile counts.
  m_nListLength = int(path.size());
  m_bReadOnlyChecked = false;
  ShowChosen(path);
  return kChosen;
}

int CBrowseEditCtrl::BrowseForFile() {
  QFileDialog dlg(parentWidget(), m_strDialogTitle);
  dlg.setObjectName("browseFileDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  // Save mode with AnyFile accepts a name that does not exist yet.
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // A taken name is made unique by the owner, not refused or overwritten here.
  dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
  dlg.setNameFilters(QtFilters(m_strFilter));
  // Added when the typed name has no suffix: "report" with "txt" gives "report.txt".
  if (!m_strDefaultExt.isEmpty()) dlg.setDefaultSuffix(m_strDefaultExt);
  QString start = m_strStartFolder;
  if (start.isEmpty()) {
    start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location may be reported without existing on disk; the home folder stands in
    // then.
    if (!QDir(start).exists()) start = QDir::homePath();
  }
  dlg.setDirectory(start);
  dlg.selectFile(QString());
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return kCancelled;
  m_paths.clear();
  m_nListLength = 0;
  for (const QString& f : dlg.selectedFiles()) {
    m_paths.push_back(f);
    // One extra for each path and one more for the whole list: a single path of 10 characters
    // gives 10 + 1 + 1 = 12.
    m_nListLength += int(f.size()) + 1;
  }
  m_nListLength += 1;
  m_bReadOnlyChecked = false;  // the Qt dialog has no read-only box
  ShowChosen(m_paths.front());
  return kChosen;
}

// Gives the position to start GetNextPathName with, or -1 when there is nothing to list. Edited
// text counts as an entry even if the user has emptied the field after a choice, so the first path
// returned can be empty.
int CBrowseEditCtrl::GetStartPosition() const {
  if (IsTextEdited()) return 0;
  if (m_paths.empty() || m_paths.front().isEmpty()) return -1;
  return 0;
}

// Returns the path at the position and moves it on, to -1 after the last. With two chosen paths, 0
// returns the first and becomes 1, then 1 returns the second and becomes -1. Edited text replaces
// the whole list as its single entry.
QString CBrowseEditCtrl::GetNextPathName(int& position) const {
  if (position < 0) return {};
  if (IsTextEdited()) {
    QString out = position == 0 ? m_strText : QString();
    position = -1;
    return out;
  }
  if (position >= int(m_paths.size()) || m_paths[size_t(position)].isEmpty()) {
    position = -1;
    return {};
  }
  QString out = m_paths[size_t(position)];
  position = position + 1 < int(m_paths.size()) ? position + 1 : -1;
  return out;
}

bool CBrowseEditCtrl::IsTextEdited() const {
  QString first = m_paths.empty() ? QString() : m_paths.front();
  // The flag alone is not enough: typing the chosen path back in undoes the edit, and so does
  // emptying the field when nothing was chosen.
  return m_bTextEdited && m_strText.compare(first, Qt::CaseInsensitive) != 0;
}

QString CBrowseEditCtrl::GetPathText() const {
  if (IsTextEdited()) return m_strText;
  return m_paths.empty() ? QString() : m_paths.front();
}
