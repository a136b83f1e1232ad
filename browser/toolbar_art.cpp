/*
 * Paints the toolbar pictures on a 40 by 35 canvas whose painter kestrel::paint::Picture hands to
 * the lambda. The index selects the drawing. Later shapes cover earlier ones, so a badge or an
 * arrow is drawn after its box or disc.
 */
#include "browser/toolbar_art.h"

#include <QPainter>
#include <QPainterPath>

#include "widgets/toolbar_paint.h"

namespace {

// The band is 6 wide and centred on x = 20, the middle of the box (7 to 33) and of the picture.
// The outline pen and the band's brush stay set afterwards, so callers choose their own for the
// next shape.
void Box(QPainter& p, QColor body, QColor band) {
  p.setPen(QPen(body.darker(160), 1));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(7, 9, 26, 22), 3, 3);
  p.setBrush(band);
  p.drawRect(QRectF(17, 9, 6, 22));
}

using kestrel::paint::Arrow;

void Disc(QPainter& p, QColor ring) { kestrel::paint::Disc(p, QPointF(20, 17), 15, ring); }

}  // namespace

QPixmap DrawToolbarImage(int index) {
  return kestrel::paint::Picture(40, 35, [index](QPainter& p) {
    const QColor blue(40, 110, 200), green(40, 150, 70), orange(220, 130, 30);
    switch (index) {
      case 0:  // new archive: a box with a star
        Box(p, QColor(230, 190, 110), QColor(180, 120, 60));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 210, 0));
        p.drawEllipse(QPointF(31, 9), 6, 6);
        break;
      case 1:  // open: a folder
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(245, 200, 80));
        p.drawRect(QRectF(5, 10, 14, 5));
        p.drawRoundedRect(QRectF(5, 13, 30, 18), 2, 2);
        break;
      case 2:  // add: a box and a plus
        Box(p, QColor(230, 190, 110), QColor(180, 120, 60));
        kestrel::paint::Plus(p, QPointF(31, 9), 6, green);
        break;
      case 3:  // extract: a box and an arrow out
        Box(p, QColor(230, 190, 110), QColor(180, 120, 60));
        Arrow(p, QPointF(20, 20), QPointF(34, 4), blue);
        break;
      case 4:  // virtual CD
        Disc(p, QColor(150, 190, 240));
        break;
      // An index outside 0 to 5 ends up here as well.
      default:  // burn CD
        Disc(p, QColor(240, 170, 120));
        Arrow(p, QPointF(33, 33), QPointF(33, 22), orange);
        break;
    }
  });
}
