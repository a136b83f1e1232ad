// Platter's start-up: the document, the main frame, and message boxes shown as windows.
#pragma once
#include <QApplication>
#include <memory>

namespace kestrel::platter {

class CMainFrame;
class CPlatterDoc;

class CPlatterApp : public QApplication {
  Q_OBJECT
 public:
  CPlatterApp(int& argc, char** argv);
  ~CPlatterApp() override;
  bool InitInstance();
  CMainFrame* MainFrame() const { return m_pFrame.get(); }

 private:
  std::unique_ptr<CPlatterDoc> m_pDoc;
  std::unique_ptr<CMainFrame> m_pFrame;
};

}  // namespace kestrel::platter
