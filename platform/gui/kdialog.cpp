/*
 * Funnels the close box and reject() through OnCloseBox, which by default leads to OnOK and
 * done(). closing_ is set while done() runs, so a close event or reject() raised by it does not
 * start OnOK again.
 */
#include "platform/gui/kdialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>

namespace kestrel::gui {

KDialog::KDialog(QWidget* parent) : QDialog(parent) {}

void KDialog::OnOK() {
  closing_ = true;
  done(QDialog::Accepted);
  closing_ = false;
}

void KDialog::EndLocalRun(QEventLoop* loop) {
  if (isVisible())
    OnOK();
  else
    setResult(QDialog::Accepted);
  if (loop) loop->exit();
}

void KDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void KDialog::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // The event is refused first; whether the dialog closes is up to OnCloseBox, which a subclass
  // may override.
  event->ignore();
  OnCloseBox();
}

// QDialog routes Escape and some window-manager closes through reject(); keep them on our path.
void KDialog::reject() {
  if (!closing_) OnCloseBox();
}

}  // namespace kestrel::gui
