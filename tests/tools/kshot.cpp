// kshot: saves a picture of the whole X screen (for checking the real windows under xvfb-run).
// With --wait SECONDS it grabs again until something is drawn on the bare screen, and fails
// when nothing was by then, so a window that never appears is caught.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool HasContent(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != first) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  double waitSeconds = -1;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc)
      waitSeconds = std::atof(argv[++i]);
    else
      out = argv[i];
  }
  if (!out) {
    std::fprintf(stderr, "usage: kshot OUT.png [--wait SECONDS]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1;
  QImage shot = screen->grabWindow(0).toImage();
  // Let the program finish painting after the first pixels appear.
  for (double waited = 0; waitSeconds > 0 && !HasContent(shot) && waited < waitSeconds; waited += 0.2) {
    QThread::msleep(200);
    shot = screen->grabWindow(0).toImage();
  }
  if (waitSeconds > 0) {
    if (!HasContent(shot)) {
      std::fprintf(stderr, "kshot: nothing appeared on the screen\n");
      return 1;
    }
    QThread::msleep(700);
    shot = screen->grabWindow(0).toImage();
  }
  return shot.save(QString::fromLocal8Bit(out)) ? 0 : 1;
}
