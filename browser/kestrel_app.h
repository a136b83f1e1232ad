// The main program's start-up: the document, the main frame (hidden until its start timer),
// and the message boxes of every layer shown as windows.
#pragma once
#include <QApplication>
#include <memory>

#include "platform/program_args.h"

class CKestrelDoc;
class CMainFrame;

class CKestrelApp : public QApplication {
  Q_OBJECT
 public:
  // `args` must outlive the application.
  explicit CKestrelApp(kestrel::ProgramArgs& args);
  ~CKestrelApp() override;
  // False when the program cannot start.
  bool InitInstance();
  CMainFrame* MainFrame() const { return m_pFrame.get(); }

 private:
  std::unique_ptr<CKestrelDoc> m_pDoc;
  std::unique_ptr<CMainFrame> m_pFrame;
  QStringList m_args;
};
