#pragma once
// Dialog units of the templates (font of 8 points: 4 horizontal units are 6 pixels, 8 vertical 13).
#include <QRect>

namespace quendaltask {

inline int dluX(int x) { return x * 3 / 2; }
inline int dluY(int y) { return y * 13 / 8; }
inline QRect dluRect(int x, int y, int w, int h) { return QRect(dluX(x), dluY(y), dluX(w), dluY(h)); }

}  // namespace quendaltask
