#include "browser/kestrel_app.h"

#include "browser/kestrel_doc.h"
#include "browser/main_frame.h"
#include "platform/gui/gui_bridge.h"
#include "platform/gui/korean.h"

CKestrelApp::CKestrelApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Kestrel"));
  kestrel::gui::UseKoreanTexts();
}

CKestrelApp::~CKestrelApp() {
  // The frame waits for a running listing; the document goes after its views.
  m_pFrame.reset();
  m_pDoc.reset();
}

bool CKestrelApp::InitInstance() {
  kestrel::gui::InstallGuiMessageHandler([] { return QApplication::activeWindow(); });
  m_pDoc = std::make_unique<CKestrelDoc>();
  m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get(), arguments());
  return true;
}
