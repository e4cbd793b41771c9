#pragma once
// The client media of the tree views: the text-file procedure the client files share,
// the client's server table, and the removal of client groups with their keys.
#include <cstdint>
#include <string>

#include "app/commandids.h"

class CVpnClient;
class CVpnClientGroup;


// Writes `text` (lines ending in "\n", stored as CR LF) to `path`, replacing a read-only file of an
// earlier run, and leaves it read-only: 0444, or 0400 when `ownerOnly` (a file holding a key, made
// 0600 while written). False after the failure was shown (62215, 62328 or 62329).
bool WriteReadOnlyTextFile(const std::string& path, const std::string& text, bool ownerOnly = false);

// Rebuilds the client's server table from the domain view: the systems behind devices of every
// domain holding a group of the client's group name with a client of its name.
void RebuildClientServerTable(CVpnClient* client);
// True when `version` compares greater than `threshold` as a plain character string.
bool IsVersionAbove(const std::string& version, const std::string& threshold);

// The removal of a client group with its key (dialog 211), run modally with the topology view
// acting; its end code (1 OK, 2 Cancel).
int RunDeleteClientGroupDialog();

// Removes a client group from the configuration: its key destroyed on every card slot that holds
// one, every item of the group released, then the deletion journalled ("Delete Client Group").
class CQuendalDocument;
void RemoveClientGroupAndKeys(CQuendalDocument* document, CVpnClientGroup* group);

