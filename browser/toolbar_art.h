// Our own drawings for the six toolbar buttons (40 x 35 each).
#pragma once
#include <QPixmap>

QPixmap DrawToolbarImage(int index);
