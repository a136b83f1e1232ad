// Helpers for driving modal Qt dialogs from a test: polling while a nested event loop runs.
#pragma once
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace kestrel::test {

// Calls `step` every 10 ms on the GUI thread until it returns true or the result goes away
// (keep it alive for as long as the locals `step` uses).
[[nodiscard]] inline std::unique_ptr<QTimer> Poll(std::function<bool()> step) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, step] {
    if (step()) t->stop();
  });
  t->start(10);
  return timer;
}

// The first visible top-level widget of type T.
template <typename T>
T* FindVisible() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  return nullptr;
}

// Saves a picture of the widget into <build>/screenshots/<name>.png; returns the path.
inline std::string SaveScreenshot(QWidget* w, const std::string& name) {
  std::string dir = BuildDir() + "/screenshots";
  QDir().mkpath(QString::fromStdString(dir));
  std::string path = dir + "/" + name + ".png";
  w->grab().save(QString::fromStdString(path));
  return path;
}

}  // namespace kestrel::test
