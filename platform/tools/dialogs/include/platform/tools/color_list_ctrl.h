#pragma once
// Stands in for the utility library's colour list control (ColorCListCtrl): the report-view list
// control of platform/ui with colours of its own per row ("line"): the text and background of a
// row, and the text and background it takes while selected. A row without an entry keeps the
// list's palette. Colours are 0x00BBGGRR values; the maps are keyed by row index and are emptied
// only by ResetColorMaps (callers reset them when they empty the list). User-interface thread only.
#include <cstdint>
#include <map>
#include <optional>

#include "platform/ui/list_ctrl.h"

class ColorCListCtrl : public nbx::ui::ListCtrl {
 public:
  using COLORREF = std::uint32_t;
  explicit ColorCListCtrl(QWidget* parent = nullptr) : ListCtrl(parent) {}

  void SetLineColor(int line, COLORREF color);
  void SetLineBgColor(int line, COLORREF color);
  void SetLineHighlightColor(int line, COLORREF color);
  void SetLineHighlightBgColor(int line, COLORREF color);
  void ResetColorMaps();

  // The colour a row was given, none when it has none.
  std::optional<COLORREF> GetLineColor(int line) const { return find(text_, line); }
  std::optional<COLORREF> GetLineBgColor(int line) const { return find(background_, line); }
  std::optional<COLORREF> GetLineHighlightColor(int line) const { return find(highlightText_, line); }
  std::optional<COLORREF> GetLineHighlightBgColor(int line) const { return find(highlightBackground_, line); }

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  using Map = std::map<int, COLORREF>;
  static std::optional<COLORREF> find(const Map& map, int line);
  Map text_, background_, highlightText_, highlightBackground_;
};
