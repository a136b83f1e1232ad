/*
 * Converts between raw name bytes and Qt text by copying valid UTF-8 runs whole and mapping each
 * stray byte to one lone surrogate and back.
 */
#include "platform/gui/path_text.h"

#include "platform/codepage.h"

namespace kestrel::gui {

QString PathToQString(std::string_view bytes) {
  QString out;
  out.reserve(qsizetype(bytes.size()));
  size_t i = 0;
  while (i < bytes.size()) {
    // The longest run that is UTF-8, then one stray byte.
    size_t end = i;
    while (end < bytes.size()) {
      size_t len = 1;
      unsigned char c = static_cast<unsigned char>(bytes[end]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      // A sequence cut off by the end of the name counts as stray too. In "a", 0xFF, "b" the
      // middle byte becomes U+DCFF.
      if (end + len > bytes.size() || !cp::IsValidUtf8(bytes.substr(end, len))) break;
      end += len;
    }
    out += QString::fromUtf8(bytes.data() + i, qsizetype(end - i));
    if (end < bytes.size()) out += QChar(char16_t(0xDC00 | static_cast<unsigned char>(bytes[end])));
    i = end + 1;
  }
  return out;
}

std::string QStringToPath(const QString& text) {
  std::string out;
  out.reserve(size_t(text.size()));
  qsizetype from = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    // A low surrogate after a high one is half of a real character, so it is not taken for a stray
    // byte. The extra step at i == size flushes the last run.
    const bool stray = i < text.size() && text[i].unicode() >= 0xDC80 && text[i].unicode() <= 0xDCFF &&
                       (i == 0 || !text[i - 1].isHighSurrogate());
    if (i < text.size() && !stray) continue;
    out += text.mid(from, i - from).toStdString();
    if (stray) out += char(text[i].unicode() & 0xFF);
    from = i + 1;
  }
  return out;
}

}  // namespace kestrel::gui
