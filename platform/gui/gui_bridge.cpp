/*
 * Hands a function to the GUI thread and blocks the caller until it has run. The message handler
 * installed here builds its box through that path, so worker threads can ask a question and get
 * the answer back as a return value.
 */
#include "platform/gui/gui_bridge.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "platform/message.h"

namespace kestrel::gui {

void RunOnGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to one's own thread would deadlock, hence the direct call.
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // Capturing fn by reference works because the caller waits. The GUI thread must be processing
  // events and not itself be waiting for this caller.
  QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void InstallGuiMessageHandler(std::function<QWidget*()> owner) {
  SetMessageHandler([owner](const std::string& text, const std::string& caption, unsigned flags) {
    int answer = IDOK;
    RunOnGuiThread([&] {
      // Both the box and the owner lookup belong inside the lambda, since widgets may be used only
      // on the GUI thread.
      QMessageBox box(owner ? owner() : nullptr);
      box.setWindowTitle(QString::fromStdString(caption));
      box.setText(QString::fromStdString(text));
      // The high four bits pick the icon, the low four the buttons: 0x34 is a warning (0x30) with
      // Yes and No (0x4).
      switch (flags & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
      }
      switch (flags & 0xF) {
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
      }
      switch (box.exec()) {
        case QMessageBox::Yes: answer = IDYES; break;
        case QMessageBox::No: answer = IDNO; break;
        case QMessageBox::Cancel: answer = IDCANCEL; break;
        default: answer = IDOK; break;
      }
    });
    return answer;
  });
}

}  // namespace kestrel::gui
