/*
 * Draws simple shapes with a caller's painter and wraps such drawing into a pixmap. Picture
 * prepares the canvas and runs the callback, which can call the shapes in turn. The shapes set
 * their own pen and leave it changed, so later drawing must set its own.
 */
#include "widgets/toolbar_paint.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace kestrel::paint {

void Disc(QPainter& p, QPointF centre, double radius, QColor tint) {
  p.setPen(QPen(QColor(90, 90, 110), 1));
  QRadialGradient g(centre, radius);
  g.setColorAt(0, QColor(245, 245, 252));
  g.setColorAt(1, tint);
  p.setBrush(g);
  p.drawEllipse(centre, radius, radius);
  p.setBrush(QColor(252, 252, 252));
  p.drawEllipse(centre, radius / 4, radius / 4);
}

void Arrow(QPainter& p, QPointF from, QPointF to, QColor colour) {
  p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(from, to);
  QPointF d = to - from;
  // At least 1, so equal points don't divide by zero; the head then shrinks to a point.
  double len = std::max(1.0, std::hypot(d.x(), d.y()));
  QPointF u(d.x() / len, d.y() / len), n(-u.y(), u.x());
  QPolygonF head;
  // From (0,0) to (10,0) the tip is (13,0) and the back corners are (5,5) and (5,-5).
  head << to + u * 3 << to - u * 5 + n * 5 << to - u * 5 - n * 5;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(head);
}

void Plus(QPainter& p, QPointF centre, double half, QColor colour) {
  p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre - QPointF(0, half), centre + QPointF(0, half));
  p.drawLine(centre - QPointF(half, 0), centre + QPointF(half, 0));
}

QPixmap Picture(int width, int height, const std::function<void(QPainter&)>& draw) {
  QPixmap pm(width, height);
  // A new pixmap's content is undefined until filled.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  p.end();
  return pm;
}

}  // namespace kestrel::paint
