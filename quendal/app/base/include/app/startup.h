#pragma once
// The application's service functions that the start-up and the subsystems call, and the end of
// the process with an exit code.
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "platform/win/win.h"

// Ends the process with `code`: the delegate threads are stopped and joined first, then the
// application's host ends the process (CAppHost::EndProcess, which may unwind), else the
// program-wide objects are destroyed (std::exit).
[[noreturn]] void ExitApplication(int code);

// The host's IPv4 address (host order): the setting "LocalAddress" of the application's machine key
// when it holds an address; else the first address of an interface that is up and not a loopback,
// interfaces in the system's order, skipping 0 and, when the personalisation program is installed,
// 192.168.99.2; 0 when none.
std::uint32_t GetLocalIpAddress();

// The configuration file of the command line exists.
int DefaultDocumentExists();

// ---- the probe log "probe.log" of the log folder, written while "ActiveProbePoints" is on; each
// entry one whole, flushed line, whichever threads write.
int IsProbeLogActive();
int OpenProbeLog();
void WriteProbeLog(const std::string& text);

// ---- the TFTP server of the "inetd" service
int IsTftpServerRunning();
void StopTftpServer();
// The server stopped, then the files the transfers left in its folder removed.
void StopTftpServerAndCleanFiles();

// ---- communication simulation (the verification pass of a script import)
void BeginCommunicationSimulation();
void EndCommunicationSimulation();

// ---- texts
// "%d.%d.%d.%d" of the two halves' high and low words, or "%d.%d" when the low half is 0.
std::string FormatVersionNumber(std::uint32_t mostSignificant, std::uint32_t leastSignificant);

// ---- Glimmerbox tips: the current state and the saved option
void SetDisplayGlimmerbox(int on);
void SuspendGlimmerbox();
void RestoreGlimmerbox();

// ---- the token library of client configurations: the absolute path of the machine setting
// "TokenLibrary" (default kDefaultTokenLibrary); never a bare name. TRUE once the function list
// is held; each failed try shows 62237 or 62238.
inline constexpr const char* kDefaultTokenLibrary = "/usr/lib/softhsm/libsofthsm2.so";
int LoadTokenLibrary();
void* GetTokenFunctionList();
void FreeTokenLibrary();

// Overwrites the buffer with zeros, then 0xFF, then pseudo-random bytes (a generator of its own:
// the process-wide rand is left alone); no pass is left out by the compiler.
void FillRandomBuffer(void* buffer, std::size_t length);
