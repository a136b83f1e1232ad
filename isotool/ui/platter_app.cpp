#include "isotool/ui/platter_app.h"

#include "isotool/ui/main_frame.h"
#include "isotool/ui/platter_doc.h"
#include "platform/gui/gui_bridge.h"
#include "platform/gui/korean.h"

namespace kestrel::platter {

CPlatterApp::CPlatterApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Platter"));
  gui::UseKoreanTexts();
}

CPlatterApp::~CPlatterApp() {
  m_pFrame.reset();
  m_pDoc.reset();
}

bool CPlatterApp::InitInstance() {
  gui::InstallGuiMessageHandler([] { return QApplication::activeWindow(); });
  m_pDoc = std::make_unique<CPlatterDoc>();
  m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get());
  m_pFrame->show();
  return true;
}

}  // namespace kestrel::platter
