/*
 * Draws the pictures in code with QPainter: each one is a lambda handed to paint::Picture together
 * with its width and height. Shapes are painted in order, so a later one covers what it overlaps.
 * Pen and brush stay set from one direct draw call to the next, so a step that needs other colours
 * sets them first.
 */
#include "isotool/ui/platter_art.h"

#include <QPainter>

#include "widgets/toolbar_paint.h"

namespace kestrel::platter {

namespace {

using paint::Arrow;
using paint::Disc;
using paint::Plus;

// The body spans x 3 to 32 and y 22 to 32. The green light, x 26 to 29 and y 27 to 29, lies inside
// it and has to be drawn second to be seen.
void Drive(QPainter& p) {
  p.setPen(QPen(QColor(70, 70, 80), 1));
  p.setBrush(QColor(200, 200, 210));
  p.drawRoundedRect(QRectF(3, 22, 29, 10), 2, 2);
  p.setBrush(QColor(60, 200, 90));
  p.drawRect(QRectF(26, 27, 3, 2));
}

}  // namespace

// Index 7 and any value outside 0 to 6 reach the default branch, so an unknown index still gives a
// picture.
QPixmap PlatterToolbarImage(int index) {
  return paint::Picture(35, 35, [index](QPainter& p) {
    const QColor blue(40, 110, 200), green(40, 150, 70), red(200, 50, 40), orange(220, 130, 30);
    switch (index) {
      case 0:  // mount: a disc going into a drive
        Drive(p);
        Disc(p, QPointF(17, 12), 10, QColor(150, 190, 240));
        Arrow(p, QPointF(31, 2), QPointF(31, 18), green);
        break;
      case 1:  // eject: a disc coming out
        Drive(p);
        Disc(p, QPointF(17, 12), 10, QColor(150, 190, 240));
        Arrow(p, QPointF(31, 18), QPointF(31, 2), blue);
        break;
      case 2:  // make an image: disc to file
        Disc(p, QPointF(12, 14), 10, QColor(200, 200, 230));
        p.setPen(QPen(QColor(90, 90, 90), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(20, 14, 12, 17));
        Arrow(p, QPointF(10, 30), QPointF(18, 26), blue);
        break;
      case 3:  // add
        Disc(p, QPointF(15, 17), 13, QColor(150, 190, 240));
        Plus(p, QPointF(29, 8), 6, green);
        break;
      case 4:  // delete
        Disc(p, QPointF(15, 17), 13, QColor(150, 190, 240));
        p.setPen(QPen(red, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(24, 3), QPointF(33, 12));
        p.drawLine(QPointF(33, 3), QPointF(24, 12));
        break;
      case 5:  // extract
        Disc(p, QPointF(15, 17), 13, QColor(230, 200, 120));
        Arrow(p, QPointF(16, 18), QPointF(31, 3), blue);
        break;
      case 6:  // convert
        Disc(p, QPointF(12, 12), 9, QColor(220, 160, 220));
        Disc(p, QPointF(24, 24), 9, QColor(150, 190, 240));
        Arrow(p, QPointF(4, 26), QPointF(12, 31), orange);
        break;
      default:  // burn
        Disc(p, QPointF(15, 17), 13, QColor(240, 170, 120));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 90, 20));
        // The outer ellipse reaches from y 2 to 14 and the brighter one from y 7 to 13, so the
        // second lies within the first.
        p.drawEllipse(QPointF(29, 8), 4, 6);
        p.setBrush(QColor(255, 210, 60));
        p.drawEllipse(QPointF(29, 10), 2, 3);
        break;
    }
  });
}

QIcon ImageRowIcon() {
  return QIcon(paint::Picture(16, 16, [](QPainter& p) { Disc(p, QPointF(8, 8), 7, QColor(150, 190, 240)); }));
}

QIcon PlatterAppIcon() {
  return QIcon(paint::Picture(32, 32, [](QPainter& p) { Disc(p, QPointF(16, 16), 15, QColor(120, 170, 235)); }));
}

}  // namespace kestrel::platter
