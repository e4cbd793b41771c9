#pragma once
// The sheets library's string table.
#include <string>
#include <vector>

void RegisterSheetsStrings();
std::string SheetsString(unsigned id);
// A message box of the table's string `id`, "%1".. filled from `args`; the button pressed.
int SheetsMessage(unsigned id, unsigned style, const std::vector<std::string>& args = {});
