/*
 * Ties a table name and a registration function into one ModuleText alias, through which the texts
 * are fetched, and gives the numeric ids of those texts.
 */
#pragma once
// The texts of the sheets' apply logic (no window).
#include "platform/ui/moduletext.h"

inline constexpr char kSheetsCoreStrings[] = "nbx_sheets_core";
void RegisterSheetsCoreStrings();
using SheetsCoreText = nbx::ui::ModuleText<kSheetsCoreStrings, RegisterSheetsCoreStrings>;

enum : unsigned {
  IDS_SHEETS_DEVICE_RIGHT = 467,
  IDS_SHEETS_FRONT_END_PROMISCUOUS = 62455,
  IDS_SHEETS_REGENERATE_SMART_CARD = 62374,
  IDS_SHEETS_ROUTER_MODE_CHANGED = 62295,
  IDS_SHEETS_OPTIMIZATION_CHANGED = 62294,
  IDS_SHEETS_DES3_IN_AES = 62296,
  IDS_SHEETS_MORL_PLUS_IN_DES3 = 62395,
};
