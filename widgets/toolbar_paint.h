// Shapes the programs' toolbar pictures are drawn from, so the browser and Platter look alike.
#pragma once
#include <QColor>
#include <QPointF>

class QPainter;

namespace kestrel::paint {

// A disc with a light centre shading into `tint`, and its hole.
void Disc(QPainter& p, QPointF centre, double radius, QColor tint);
// A thick line with a head at `to`.
void Arrow(QPainter& p, QPointF from, QPointF to, QColor colour);

}  // namespace kestrel::paint
