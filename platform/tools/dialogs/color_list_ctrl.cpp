/*
 * Gives list rows their own colours through four maps from row index to colour. The setters store
 * an entry and schedule a repaint; drawRow then looks up its row in each map, puts the colours
 * found into a copy of the style option and hands that to the base class for the actual drawing.
 */
#include "platform/tools/color_list_ctrl.h"

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QStyleOptionViewItem>

namespace {
// Red sits in the lowest byte, so 0x0000FF is pure red and 0xFF0000 pure blue; the top byte is
// ignored.
QColor toQColor(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

void ColorCListCtrl::SetLineColor(int line, COLORREF color) {
  text_[line] = color;
  viewport()->update();
}
void ColorCListCtrl::SetLineBgColor(int line, COLORREF color) {
  background_[line] = color;
  viewport()->update();
}
void ColorCListCtrl::SetLineHighlightColor(int line, COLORREF color) {
  highlightText_[line] = color;
  viewport()->update();
}
void ColorCListCtrl::SetLineHighlightBgColor(int line, COLORREF color) {
  highlightBackground_[line] = color;
  viewport()->update();
}

void ColorCListCtrl::ResetColorMaps() {
  text_.clear();
  background_.clear();
  highlightText_.clear();
  highlightBackground_.clear();
  viewport()->update();
}

std::optional<ColorCListCtrl::COLORREF> ColorCListCtrl::find(const Map& map, int line) {
  auto it = map.find(line);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void ColorCListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int line = index.row();
  QStyleOptionViewItem opt(option);
  // Both colour groups, so that a row keeps its colours whether the list has the focus or not.
  auto set = [&](QPalette::ColorRole role, const Map& map) {
    // Without an entry the role keeps the colour that came with the option.
    if (auto c = find(map, line)) {
      opt.palette.setColor(QPalette::Active, role, toQColor(*c));
      opt.palette.setColor(QPalette::Inactive, role, toQColor(*c));
    }
  };
  set(QPalette::Text, text_);
  set(QPalette::Base, background_);
  set(QPalette::HighlightedText, highlightText_);
  set(QPalette::Highlight, highlightBackground_);
  const bool selected = selectionModel() && selectionModel()->isRowSelected(line, index.parent());
  // The background is painted before the base class draws, so the row's content lands on top. A
  // selected row is left out because its background comes from the Highlight role.
  if (!selected)
    if (auto c = find(background_, line)) painter->fillRect(opt.rect, toQColor(*c));
  ListCtrl::drawRow(painter, opt, index);
}
