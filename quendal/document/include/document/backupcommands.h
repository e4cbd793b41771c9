#pragma once
// The manager backup commands' file names; what they ask of the frame goes through the document's
// host (the cursor, the backup commands' rights).
#include <string>

// "%s[%s %s].%s" of the base word, date, time and extension, colons made blanks and "/" made "-".
std::string MakeBackupFileName(const std::string& base, const std::string& date, const std::string& time,
                               const std::string& extension);
