#pragma once
// The register database (device address -> serial number, "register.db") and the three serial
// lists ("toregister.sn", "serial.bl", "serial.wl") of the folder "CikRegister" below the common
// data folder, held by the application object. The map is guarded by the register-database mutex
// (callers hold it around lookups and changes); the lists by a lock of their own, since the
// exchanges read them on the communication thread while the user-interface thread edits them.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

using StringList = std::list<std::string>;

// Full paths; the folder is created when missing (61408 and an empty path when that fails).
std::string GetRegisterDatabaseFilePath();
std::string GetToRegisterFilePath();
std::string GetSerialBlackListFilePath();
std::string GetSerialWhiteListFilePath();

// Rewrites "register.db" from the map (an empty map leaves the file untouched). Takes the mutex.
int SaveRegisterDatabase();
// The address under which the serial stands, 0 when none (or for an empty serial).
std::uint32_t FindAddressBySerial(const std::string& serial);
// Removes the entry holding the serial, then sets the address's entry to it.
void SetRegisteredSerial(const std::string& serial, std::uint32_t address);
inline void AssignRegisteredSerial(std::uint32_t address, const std::string& serial) {
  SetRegisteredSerial(serial, address);
}
// "%03d.%03d.%03d.%03d serial" per entry; FALSE when the map is empty.
int ListRegisterDatabaseEntries(StringList& list);
// Appends every entry's serial; FALSE when the map is empty.
int GetRegisteredSerials(StringList& list);

// Start-up loads; FALSE after the open failure's message (an absent file is an empty list).
int LoadToRegisterList(StringList& list);
int LoadSerialBlackList(StringList& list);
int LoadSerialWhiteList(StringList& list);
// The to-register list, reloaded first when the file's change time, write time or size changed.
StringList GetToRegisterList();
// Copies of the application's lists, taken under their lock (the references of app/accessors.h
// are for the user-interface thread while nothing edits them).
StringList CopySerialBlackList();
StringList CopySerialWhiteList();

// Whether a device's serial can stand in "register.db" as it is: no line break or NUL, no leading
// blank or tab (the reading drops them), and its line within the file's line limit.
bool IsRecordableSerial(const std::string& serial);

// Serials are compared trimmed on both sides, exact and case-sensitive.
int IsSerialToRegister(const std::string& serial);
int IsSerialBlackListed(const std::string& serial);
int IsSerialWhiteListed(const std::string& serial, int control);
int IsDeviceSerialNumberAllowed(const std::string& serial);

// Write the whole file, then make the list the application's; FALSE after the message, nothing
// changed.
int SaveSerialBlackList(const StringList& list);
int SaveSerialWhiteList(const StringList& list);
// Appends one serial to the black list (nothing when it is listed already).
int AddSerialToBlackList(const std::string& serial);
