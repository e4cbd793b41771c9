#pragma once
// The objects' own windows (their property sheets and display windows) as one kind of object window
// of the shell: the objects are walked in this order: the root manager, the sub-managers, the audit
// servers, the ZEPH-family devices, the systems, the QUIL groups, the client groups, the clients and
// the domains of the domain view.
#include <vector>

class CObjectWindowKind;
class CVpnObject;

// The objects whose window is open, in the walk's order.
std::vector<CVpnObject*> CollectObjectsWithWindows();
CObjectWindowKind& ObjectSheetWindows();
