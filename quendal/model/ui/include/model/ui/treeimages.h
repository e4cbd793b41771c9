#pragma once
// The objects' images of the trees and of the lists that show objects.
#include <QPixmap>

// Bitmap 133: the strip of 16 by 16 images, one per image index, on the mask colour RGB(0, 128, 128).
QPixmap TreeImageStrip();
