#pragma once
// Ids of the views' strings.

enum : unsigned {
  IDS_FAMILY_ALL = 62704,
};
