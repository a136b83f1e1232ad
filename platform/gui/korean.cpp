/*
 * Sets the default locale to Korean and loads Qt's own translations into the application object.
 */
#include "platform/gui/korean.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kestrel::gui {

bool UseKoreanTexts() {
  static QTranslator* installed = nullptr;
  QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
  // The locale is set again on each call, the translator only once. A failed load leaves
  // `installed` null, so a later call tries again.
  if (installed) return true;
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  auto translator = new QTranslator(app);
  if (!translator->load(QLocale(QLocale::Korean), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  app->installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace kestrel::gui
