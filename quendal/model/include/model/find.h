#pragma once
// Finding objects in the views: the matching of an item by name, device text or address, and the
// selection of the match. The views give the tree controls through the model host's find calls.
#include <cstdint>
#include <string>

#include "model/host.h"

class CXelTreeItem;
class CXelObject;

struct CFindRequest {
  CSearchItem controlItem = nullptr;
  CSearchView* view = nullptr;
  std::string text;
  int matchCase = 0;
  int wholeName = 0;
};

// Whether a name matches the text under the two flags.
bool NameMatches(const std::string& name, const std::string& text, int matchCase, int wholeName);
// The address an object is found by: managers, devices (administration address) and systems;
// false for any other object.
bool GetSearchAddress(const CXelObject* object, std::uint32_t& address);

int MatchItemByName(CFindRequest request);
int MatchDeviceByText(CFindRequest request);
int MatchItemByAddress(CSearchItem controlItem, CSearchView* view, std::uint32_t address);
int FindDeviceByText(const std::string& text, int matchCase, int wholeName);
// Selects the first item of the topology view whose object's name matches; 1 when one matched.
int FindObjectByName(const std::string& text, int matchCase, int wholeName);
int FindObjectByAddress(std::uint32_t address);
int FindObjectByAddressText(const std::string& text);
// The document's current marked item (the host's).
CXelTreeItem* GetCurrentMarkedItem();
CXelTreeItem* FindNextMarkedItem(int direction);
