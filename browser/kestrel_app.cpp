#include "browser/kestrel_app.h"

#include "browser/kestrel_doc.h"
#include "browser/main_frame.h"
#include "platform/gui/gui_bridge.h"
#include "platform/gui/korean.h"
#include "platform/gui/path_text.h"

CKestrelApp::CKestrelApp(kestrel::ProgramArgs& args) : QApplication(args.QtArgc(), args.QtArgv()) {
  // Names are bytes: one that is not UTF-8 reaches the file system as it was given.
  m_args << kestrel::gui::PathToQString(args.QtArgv()[0]);
  for (const std::string& a : args.Args()) m_args << kestrel::gui::PathToQString(a);
  // The frame reads a verb only before "--": it goes back where it stood.
  if (args.NamesFrom() != kestrel::ProgramArgs::kNoEnd)
    m_args.insert(qsizetype(1 + args.NamesFrom()), QStringLiteral("--"));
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
  m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get(), m_args);
  return true;
}
