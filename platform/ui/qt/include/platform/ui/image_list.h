#pragma once
// Stands in for the image lists of tree and list controls: icons by index, loaded one by one or cut
// from a strip of equal-width images with a mask colour (the transparent one).
#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <vector>

namespace nbx::ui {

// An image index that the control asks of its owner each time it shows the item.
enum : int { kImageCallback = -1 };

class ImageList {
 public:
  int Add(const QIcon& icon) {
    icons_.push_back(icon);
    return static_cast<int>(icons_.size()) - 1;
  }
  // Cuts `strip` into images `width` pixels wide; pixels of `mask` become transparent.
  static ImageList fromStrip(const QPixmap& strip, int width, const QColor& mask);
  int GetImageCount() const { return static_cast<int>(icons_.size()); }
  // The icon at `index`; an empty icon outside the list.
  QIcon icon(int index) const {
    return index >= 0 && index < GetImageCount() ? icons_[static_cast<size_t>(index)] : QIcon();
  }

 private:
  std::vector<QIcon> icons_;
};

}  // namespace nbx::ui
