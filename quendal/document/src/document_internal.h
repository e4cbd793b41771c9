#pragma once
// What the document's sources share among themselves, and what they take from the application.
#include <string>
#include <vector>

#include "platform/archive/archive.h"

class CQuendalDocument;
class CVpnDevice;
class CXelTreeItem;
class CVpnClassList;

// A message box of the console's string table.
int DocumentMessageBox(unsigned id, unsigned style);
// The framework's report of a file that could not be opened or written.
void ReportFileError(const nbx::archive::FileException& error, bool saving);
void ReportFileErrorCause(int cause, const std::string& fileName, bool saving);
// The application's default document path, document and background operations.
std::string AppDocumentPath();
CQuendalDocument* AppDocument();
int AppBackgroundOperationRunning();
// The day's backup name of a saved file: the groups name for a file ending in ".nbxgrp", the
// topology name otherwise; false when the backup folder cannot be made.
bool DailyBackupPath(const std::string& savedFile, std::string& backup);
// The application's QoS rules in the topology file.
void SerializeQosRules(nbx::archive::Archive& ar);
void ClearQosRules();
// The devices of a tree in walk order, into sub-trees (none without a root).
std::vector<CVpnDevice*> DevicesBelow(CXelTreeItem* root);
// Releases every class record of the list, then empties it.
void EmptyClassList(CVpnClassList& list);
