#pragma once
// What the document's sources share among themselves.
#include <string>
#include <vector>

#include "platform/archive/exceptions.h"

// A message box of the document's string table, "%1".."%9" from args.
int DocumentMessageBox(unsigned id, unsigned style, const std::vector<std::string>& args = {});
// The framework's report of a file that could not be opened or written.
void ReportFileError(const nbx::archive::FileException& error, bool saving);
void ReportFileErrorCause(int cause, const std::string& fileName, bool saving);
