#pragma once
// The console's journal writers. Each writes one record of the audit journal for an action the
// console has carried out, with the values in the order of its record's labels; the result is the
// journal library's (kJournalOk, ...).
#include <cstdint>
#include <string>

// "Launch Application": the workstation's address (host order), the logged-in login, its profile's
// name and the five journal options in force.
int JournalLaunchApplication(const std::string& userName, const std::string& profileName, std::uint32_t address);
