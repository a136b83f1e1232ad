// Our own drawings for Platter: the eight toolbar pictures (35 x 35), the image row icon and
// the program icon.
#pragma once
#include <QIcon>
#include <QPixmap>

namespace kestrel::platter {

QPixmap PlatterToolbarImage(int index);
QIcon ImageRowIcon();
QIcon PlatterAppIcon();

}  // namespace kestrel::platter
