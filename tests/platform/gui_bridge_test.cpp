/*
 * Checks that a worker thread can run code and show message boxes on the Qt GUI thread, and that
 * the dialog base class handles keys and closing in its own way. The GUI thread must be inside its
 * event loop while the worker runs, because the worker's calls are carried out there.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QKeyEvent>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/gui/gui_bridge.h"
#include "platform/gui/kdialog.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

// qApp is dereferenced, so a QApplication must exist before a test calls this.
QApplication& App() { return *qApp; }

// Presses the default button of any message box that appears.
void AutoAnswer(QMessageBox::StandardButton which) {
  // The timer re-arms itself every 20 ms until a visible box turns up, so it can be started before
  // the box exists. The box must contain the given button, as button() returns null for one it
  // lacks.
  QTimer::singleShot(20, [which] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        box->button(which)->click();
        return;
      }
    AutoAnswer(which);
  });
}

}  // namespace

TEST(GuiBridge, WorkerRunsOnGuiThreadWithoutDeadlock) {
  QApplication& app = App();
  std::atomic<bool> ranOnGui{false};
  std::atomic<int> answer{0};
  gui::InstallGuiMessageHandler();
  std::thread worker([&] {
    gui::RunOnGuiThread([&] { ranOnGui = QThread::currentThread() == app.thread(); });
    // The timer has to be armed on the GUI thread, whose event loop fires it, and before
    // ShowMessage, which then waits for the answer.
    gui::RunOnGuiThread([] { AutoAnswer(QMessageBox::No); });
    answer = ShowMessage("계속할까요?", "확인", MB_YESNO | MB_ICONQUESTION);
    QMetaObject::invokeMethod(&app, [] { QApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  worker.join();
  SetMessageHandler(nullptr);
  EXPECT_TRUE(ranOnGui);
  EXPECT_EQ(answer, IDNO);
  // On the GUI thread itself the call runs directly.
  bool direct = false;
  gui::RunOnGuiThread([&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST(KDialog, SwallowsEnterAndEscapeAndClosesThroughOk) {
  App();
  gui::KDialog dlg;
  dlg.show();
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
    EXPECT_TRUE(dlg.isVisible());
  }
  // A plain QDialog ends as Rejected when closed, so Accepted shows that closing takes the OK
  // path.
  dlg.close();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}
