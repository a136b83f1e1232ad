// The suite speaks Korean whatever the session's language: Qt's own dialogs and buttons from
// Qt's Korean translations, and names from the MIME database in their Korean form.
#pragma once

namespace kestrel::gui {

// Makes Korean the default locale and installs Qt's Korean translations (once per process;
// needs the application object). False when the translations are not installed.
bool UseKoreanTexts();

}  // namespace kestrel::gui
