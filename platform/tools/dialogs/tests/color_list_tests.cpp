/*
 * Renders a small list offscreen and checks row colours from the pixels as well as from the
 * getters. One row stays plain, one gets a background and one gets a selected background; after
 * the reset the same rows are measured again.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "platform/tools/color_list_ctrl.h"

namespace {

// The colour most of a row's pixels have, in 0x00BBGGRR.
std::uint32_t RowColour(const QImage& image, const nbx::ui::Rect& r) {
  std::map<QRgb, int> counts;
  for (int y = r.top + 1; y < r.bottom - 1; ++y)
    for (int x = r.left; x < r.right; ++x) ++counts[image.pixel(x, y)];
  // The most frequent colour is taken as the background, since text covers fewer pixels.
  QRgb best = 0;
  int most = -1;
  for (auto [rgb, n] : counts)
    if (n > most) best = rgb, most = n;
  // Packs red into the low byte, so a pure red row returns 0x0000FF, the form the setters take.
  return static_cast<std::uint32_t>(qRed(best) | qGreen(best) << 8 | qBlue(best) << 16);
}

TEST(ColorListCtrl, RowsTakeTheirOwnColoursPlainAndSelectedUntilTheMapsAreReset) {
  ColorCListCtrl list;
  list.InsertColumn(0, "Name", nbx::ui::kLvcfmtLeft, 200);
  list.resize(220, 120);
  for (const char* name : {"plain", "red", "blue"}) list.InsertItem(list.GetItemCount(), name);
  list.SetLineBgColor(1, 0x0000FF);
  list.SetLineHighlightBgColor(2, 0xFF0000);
  // Only a selected row shows its highlight background.
  list.SetItemState(2, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  list.show();
  // Lets the pending show and layout events run before the picture is taken.
  QApplication::processEvents();

  QImage image = list.viewport()->grab().toImage();
  EXPECT_EQ(0x0000FFu, RowColour(image, list.GetItemRect(1))) << "background of an unselected row";
  EXPECT_EQ(0xFF0000u, RowColour(image, list.GetItemRect(2))) << "background of the selected row";
  EXPECT_NE(0x0000FFu, RowColour(image, list.GetItemRect(0)));
  EXPECT_EQ(0x0000FFu, list.GetLineBgColor(1));
  EXPECT_FALSE(list.GetLineBgColor(0));

  list.ResetColorMaps();
  EXPECT_FALSE(list.GetLineBgColor(1));
  image = list.viewport()->grab().toImage();
  EXPECT_NE(0x0000FFu, RowColour(image, list.GetItemRect(1)));
  EXPECT_NE(0xFF0000u, RowColour(image, list.GetItemRect(2)));
}

}  // namespace
