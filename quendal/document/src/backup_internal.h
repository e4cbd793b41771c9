#pragma once
// Shared between the sources of the manager backup.
#include <string>
#include <vector>

#include "document/backuptar.h"

// The text of 62716's %1 for a failed extraction.
std::string BackupTarFailureText(const nbx::backup::ExtractResult& r);
// One warning record per member left out.
void BackupLogIgnoredMembers(const std::string& archive, const std::vector<std::string>& ignored);
