#pragma once
// Stands in for the named kernel objects that processes of one user share (mutexes such as
// "Local\\NbxTSMutex", file mappings such as "Local\\NbxTSSharedMemFile") and for posting to windows
// of other processes. Each object is a set of files in the user's runtime folder
// (nbx::paths::runtime(), mode 0700). A name exists exactly as long as some process holds a handle
// on it: every holder keeps a shared flock on the object's presence file, which the kernel drops
// when the holder ends, SIGKILL included. A mutex is a robust process-shared mutex in a shared file,
// so the next waiter after a dead holder owns it and is told it was abandoned. A window that other
// processes can reach has a 32-bit handle unique among the user's processes and a Unix-domain
// seqpacket listener named after it; posts from other processes enter the owner's queue in sending
// order, read by the owner thread's own message waits (by a receiver thread while it is elsewhere).
// Loading this library plugs all of it into platform/win (CreateMutex with a name, OpenMutex, the
// waits, PostMessage and SendMessage to another process's window, HWND_BROADCAST).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win/win.h"

namespace nbx::ipc {

using win::BOOL;
using win::DWORD;
using win::HANDLE;

// Makes sure the named objects and the window transport are installed (done before main in every
// program that includes this header; calling it again does nothing).
void install();

namespace detail {
bool installed();
}
// Keeps the library in every program that includes this header (the linker drops libraries whose
// symbols nothing references) and installs it before main.
inline const bool kInstalled = detail::installed();

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// A mapping backed by no file (file = INVALID_HANDLE_VALUE) of a fixed size, zero-filled when it is
// created; GetLastError tells 0 (created) or ERROR_ALREADY_EXISTS (183, the existing size stays).
HANDLE CreateFileMapping(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                         const char* name);
// ERROR_FILE_NOT_FOUND (2) when no process holds the name.
HANDLE OpenFileMapping(DWORD access, BOOL inherit, const char* name);
// bytes 0: the whole mapping. A view keeps the object (and its name) alive until unmapped.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL UnmapViewOfFile(const void* view);

// Whether some process holds a handle on the named mutex, without opening or creating it (so the
// test never makes the name exist, even for a moment). FALSE with ERROR_INVALID_NAME for a name
// the system refuses.
BOOL NamedMutexExists(const char* name);

// The file in the runtime folder standing for object `name` of a kind ("mutex", "mapping"), or
// empty for a name the system refuses (ERROR_INVALID_NAME).
std::string objectPath(std::string_view kind, std::string_view name);

}  // namespace nbx::ipc
