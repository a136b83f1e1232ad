// Shapes the programs' toolbar pictures are drawn from, so the browser and Platter look alike.
#pragma once
#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <functional>

class QPainter;

namespace kestrel::paint {

// A disc with a light centre shading into `tint`, and its hole.
void Disc(QPainter& p, QPointF centre, double radius, QColor tint);
// A thick line with a head at `to`.
void Arrow(QPainter& p, QPointF from, QPointF to, QColor colour);
// A plus of two thick strokes, each reaching `half` from `centre`.
void Plus(QPainter& p, QPointF centre, double half, QColor colour);
// A transparent picture of that size, drawn by `draw` with smoothing on.
QPixmap Picture(int width, int height, const std::function<void(QPainter&)>& draw);

}  // namespace kestrel::paint
