/*
 * Cuts a strip of equally wide pictures into icons, making the mask colour transparent; a strip 70
 * wide cut at 16 gives 4.
 */
#include "platform/ui/image_list.h"

#include <QBitmap>

namespace nbx::ui {

ImageList ImageList::fromStrip(const QPixmap& strip, int width, const QColor& mask) {
  ImageList list;
  if (width <= 0) return list;
  for (int x = 0; x + width <= strip.width(); x += width) {
    QPixmap piece = strip.copy(x, 0, width, strip.height());
    piece.setMask(piece.createMaskFromColor(mask, Qt::MaskInColor));
    list.Add(QIcon(piece));
  }
  return list;
}

}  // namespace nbx::ui
