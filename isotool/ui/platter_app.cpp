/*
 * Brings the program up in two steps: the constructor sets the name and the texts, then
 * InitInstance builds the document and the frame that works on it. SIGTERM travels from the signal
 * handler through a socket pair into the event loop, where the window can be closed.
 */
#include "isotool/ui/platter_app.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "isotool/ui/main_frame.h"
#include "isotool/ui/platter_doc.h"
#include "platform/gui/gui_bridge.h"
#include "platform/gui/korean.h"

namespace kestrel::platter {

namespace {

int g_termPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed, so it only writes one byte to wake the
// notifier.
void OnTermSignal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_termPipe[1], &c, 1);
}

}  // namespace

CPlatterApp::CPlatterApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Platter"));
  gui::UseKoreanTexts();
}

CPlatterApp::~CPlatterApp() {
  // The frame was given the document's raw pointer, so it goes first.
  m_pFrame.reset();
  m_pDoc.reset();
}

bool CPlatterApp::InitInstance() {
  gui::InstallGuiMessageHandler([] { return QApplication::activeWindow(); });
  m_pDoc = std::make_unique<CPlatterDoc>();
  m_pFrame = std::make_unique<CMainFrame>(m_pDoc.get());
  m_pFrame->show();
  // A session that ends asks with SIGTERM: the window closes as if the user closed it, so the
  // placement is kept.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      char c;
      [[maybe_unused]] ssize_t n = ::read(g_termPipe[0], &c, 1);
      m_pFrame->close();
      quit();
    });
    // Installed after the socket pair exists, so the handler finds a real descriptor, not -1.
    struct sigaction sa = {};
    sa.sa_handler = OnTermSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  return true;
}

}  // namespace kestrel::platter
