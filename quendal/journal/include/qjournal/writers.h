#pragma once
// The console's journal writers. Each writes one record of the audit journal for an action the
// console has carried out, with the values in the order of its record's labels; the result is the
// journal library's (kJournalOk, ...).
#include <cstdint>
#include <list>
#include <string>

// "Launch Application": the workstation's address (host order), the logged-in login, its profile's
// name and the five journal options in force.
int JournalLaunchApplication(const std::string& userName, const std::string& profileName, std::uint32_t address);

// "Modify Devices BlackList" / "Modify Devices WhiteList": the serials added and removed between the
// list before the edit and the list after it (a serial of a ZEPH-family device with its name and
// main address). Nothing is written when nothing changed.
int JournalModifyDevicesBlackList(const std::list<std::string>& before, const std::list<std::string>& after);
int JournalModifyDevicesWhiteList(const std::list<std::string>& before, const std::list<std::string>& after);
