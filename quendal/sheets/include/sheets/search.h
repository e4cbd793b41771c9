#pragma once
// The search of the tree views for an object by name, IP address or serial number: a depth-first
// walk from the item after the start item, forward or backward, passing from the domain view to the
// topology view and back at the end of a view (a real view starts over on itself), until an item
// matches or the walk is back on the start item. The views are reached through the model host's
// find calls; the caller keeps the settings and the history.
#include <cstdint>
#include <string>
#include <vector>

#include "model/host.h"

struct CSearchSettings {
  int byName = 1;
  int byAddress = 0;
  int bySerialNumber = 0;
  int directionUp = 0;
  int matchCase = 0;
  int wholeName = 0;
  std::string lastText;               // the name, the serial number, or the zero-padded address
  std::vector<std::string> history;  // each text once, in the order of its first search
};

enum class ESearchResult {
  Found,      // an item other than the start item matched and is selected
  OnlyStart,  // the walk came back to the start item, which matched
  NotFound,   // nothing matched in one pass over the views
};

// What is searched: the text of the name and serial-number modes, the address of the other.
struct CSearchQuery {
  std::string name;
  std::uint32_t address = 0;
  std::string serialNumber;
};

// Runs the search of the settings' mode from `start` (a control item of `view`), records the
// searched text as the last text and adds it to the history.
ESearchResult RunSearch(CSearchSettings& settings, const CSearchQuery& query, CSearchView* view, CSearchItem start);
