// Base of the suite's small modal dialogs: Enter and Escape do nothing, and every way of
// closing (buttons, the close box) goes through OnOK so callers read the answer from members.
#pragma once
#include <QDialog>

class QCloseEvent;
class QEventLoop;
class QKeyEvent;

namespace kestrel::gui {

class KDialog : public QDialog {
  Q_OBJECT
 public:
  explicit KDialog(QWidget* parent = nullptr);

 protected:
  // Closes the dialog with Accepted. Subclasses store their answer first.
  virtual void OnOK();
  // The close box; by default the OK path.
  virtual void OnCloseBox() { OnOK(); }
  // Ends a run kept modal by a local event loop rather than exec(): Accepted whether or not the
  // window ever showed, and the loop quits.
  void EndLocalRun(QEventLoop* loop);

  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  bool closing_ = false;
};

}  // namespace kestrel::gui
