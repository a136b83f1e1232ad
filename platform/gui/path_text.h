// File names as Qt text and back, byte for byte. A name on disk need not be UTF-8; Qt's own
// conversions would turn its stray bytes into U+FFFD and the name would be lost. Here each byte
// that is not part of a UTF-8 character stands as the lone surrogate U+DC80..U+DCFF, which no
// real text holds, and goes back to that byte.
#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace kestrel::gui {

QString PathToQString(std::string_view bytes);
std::string QStringToPath(const QString& text);

}  // namespace kestrel::gui
