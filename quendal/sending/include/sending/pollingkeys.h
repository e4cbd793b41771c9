#pragma once
// The change of systems keys of the polling run: the new keys of every system, ZEPH device and
// audit server, and the record of one class's keys wrapped for the device. Free of Qt.
#include <cstddef>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "platform/win/win.h"

class CQuendalTasks;
class CVpnDevice;
struct CVpnClass;

// Devices below "04.01.23": the data and authentication keys; from it on, with their AES and
// SHA-1 companions.
inline constexpr std::size_t kShortKeyRecordSize = 60;
inline constexpr std::size_t kLongKeyRecordSize = 148;

// 0, or -1 at the first failure (message 618).
int GenerateNewSystemKeys(CQuendalTasks* tasks);
// Appends the key record of one class entry of the device (none for classes without keys); 1 to
// go on, 0 to stop the walk (no peer found, or a card failure or a wrap too long for its field,
// after box 184).
int CollectClassKeys(CVpnDevice* device, const std::string& answeredVersion, CVpnClass* entry,
                     std::vector<CBuffer>& records);
// The sending step of operation 1 (the request is an SChangeKeysAtRequest).
nbx::win::DWORD SendNewKeysJob(void* request);
