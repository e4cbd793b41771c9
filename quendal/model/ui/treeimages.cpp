#include "model/ui/treeimages.h"

#include <QColor>
#include <QPainter>

namespace {
constexpr int kTreeImageCount = 130;
}  // namespace

// Bitmap 133: one 16-pixel picture per image index on the mask colour.
QPixmap TreeImageStrip() {
  QPixmap strip(16 * kTreeImageCount, 16);
  strip.fill(QColor(0, 128, 128));
  QPainter p(&strip);
  for (int i = 0; i < kTreeImageCount; ++i) {
    p.setPen(Qt::black);
    p.setBrush(QColor::fromHsv((i * 37) % 360, 160, 220));
    if (i % 3 == 0) p.drawEllipse(i * 16 + 2, 2, 11, 11);
    else if (i % 3 == 1) p.drawRect(i * 16 + 2, 3, 11, 9);
    else p.drawRoundedRect(i * 16 + 1, 4, 13, 8, 3, 3);
  }
  return strip;
}
