// The trap relay program: start-up, the trace log, the trap table's mutex, the hidden window, its
// window procedure, the reception of one trap and the sender's device name.
#include "service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "kelvet/display.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"

using namespace nbx::win;

// Runs the relay from start-up to clean-up around one message loop, with its state in a single
// object built on first use. NbxTrapMain opens the log and the mutex, then RunService creates the
// window and enables reception. The SNMP layer posts a message for a trap, and ServiceWindowProc
// leads it through ReceiveTrap to the device name lookup and ScanTrap. A separate thread waits for
// signals; it touches only two atomics and posts a stop message, so the rest of the state stays
// with the main thread.
TrapServiceState& TrapService() {
  static TrapServiceState state;
  return state;
}

namespace {

char g_instance;  // stands for the program's module instance
// The window's handle as a number, shared with the signal thread; 0 means there is no window to
// post to.
std::atomic<std::uint32_t> g_windowValue{0};
// Remembers a signal that came before the window existed; RunService looks at it once the window
// is published.
std::atomic<bool> g_stopRequested{false};

// The relay has no user interface: its few start-up messages go to standard error.
class StartupPresenter : public nbx::ui::Presenter {
 public:
  int messageBox(const nbx::ui::MessageRequest& r) override {
    std::cerr << (r.caption.empty() ? std::string(kStartupCaption) : r.caption) << ": " << r.text << std::endl;
    // Nobody can answer, so the style's default answer is returned at once and start-up never
    // waits.
    return nbx::ui::defaultAnswer(r.style);
  }
  std::optional<std::string> prompt(const nbx::ui::PromptRequest&) override { return std::nullopt; }
  std::optional<std::string> chooseFile(const nbx::ui::FileRequest&) override { return std::nullopt; }
};

void StartupMessage(const std::string& text) {
  nbx::ui::messageBox(text, nbx::ui::kMbOk | nbx::ui::kMbIconError, kStartupCaption);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The port traps are received on: the "TrapPort" setting of the SNMP layer, else 162.
std::uint16_t TrapPortSetting() {
  auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapPort");
  // The range is checked before the cast, which would otherwise turn 70000 into port 4464; such a
  // value, like 0, gives 162.
  return v && *v > 0 && *v < 65536 ? static_cast<std::uint16_t>(*v) : 162;
}

// The traps waiting at most: the "TrapQueueLimit" setting of the SNMP layer, else its default.
std::size_t TrapQueueLimitSetting() {
  auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser, kSnmpSettingsKey, "TrapQueueLimit");
  // Zero does not mean unlimited: it selects the default, as a missing setting does.
  return v && *v > 0 ? *v : nbx::snmp::kTrapQueueLimit;
}

// Termination signals stop the relay as WM_USER_STOP does.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&set_);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR2}) sigaddset(&set_, s);
    // Blocked before the thread starts, so that it and later threads inherit the mask and sigwait
    // receives the signals. Unblocked, they would take their default action and end the process
    // without clean-up.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0) continue;
        if (sig == SIGUSR2) {
          // SIGUSR2 only wakes the thread for the destructor; one sent from elsewhere while done_
          // is false is ignored.
          if (done_) return;
          continue;
        }
        // The flag is set before the window value is read, while RunService publishes the window
        // before it reads the flag. Whichever comes first, at least one side sees the other and
        // posts the stop.
        g_stopRequested = true;
        if (std::uint32_t w = g_windowValue) PostMessage(hwndFromValue(w), WM_USER_STOP, 0, 0);
      }
    });
  }
  ~SignalWatcher() {
    // Must precede the signal, or the thread could wake, find done_ false and wait again, leaving
    // join blocked. The signal itself is not lost if the thread is busy: being blocked, it stays
    // pending until sigwait takes it.
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }

 private:
  sigset_t set_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Called from catch handlers, where an exception from logevent would escape the handler; it is
// therefore swallowed here.
void EventAfterException(std::uint32_t eventId, const char* text) {
  try {
    logevent(kEventSource, kCategoryRelay, eventId, kEventError, text);
  } catch (...) {
    // The event log itself failed: the warning trace is all that is left.
  }
}

}  // namespace

void TrapLogNames(const std::string& programPath, const std::string& folder, std::string* log, std::string* oldLog) {
  std::string name = programPath;
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  // The program "/opt/nbx/nbxtrap.bin" becomes "nbxtrap", giving nbxtrap.log and nbxtrap.old.log
  // in the folder. A leading dot is not taken for an extension, so ".relay" keeps its whole name.
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  std::string base = nbx::paths::join(folder, name);
  *log = base + ".log";
  *oldLog = base + ".old.log";
}

void OpenTrapLog(const std::string& file, const std::string& oldFile) {
  TrapServiceState& g = TrapService();
  // Detached first, because the assignment below destroys a previous log, which the trace target
  // must not still point to.
  Log_SetTarget(nullptr);
  g.log = std::make_unique<CSafeLog>(file, oldFile, kTrapLogMaxSize, kTrapLogKey);
  // All four severities are on unless the "Log" key turns one off.
  g.log->m_bError = g.log->m_bWarning = g.log->m_bMajor = g.log->m_bMinor = 1;
  g.log->ReadSwitches(kTrapLogKey);
  Log_SetTarget(g.log.get());
}

// The objects of the runtime folder (mode 0700) are the user's alone: the world access list with
// which the mutex was made on the original platform has no counterpart, so the mutex gets default
// attributes. An existing mutex that cannot be created is opened for synchronisation only.
bool CreateTrapTableMutex() {
  TrapServiceState& g = TrapService();
  // FALSE creates the mutex without taking it, so the table is not locked from start-up on.
  HANDLE h = CreateMutex(nullptr, FALSE, kTrapTableMutex);
  if (!h) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED)
      h = OpenMutex(SYNCHRONIZE, FALSE, kTrapTableMutex);
    else
      StartupMessage("Cannot CreateMutex " + std::to_string(error));
  }
  g.mutex = h;
  return h != nullptr;
}

int NbxTrapMain() {
  // Constructed first so that the signals are blocked before other start-up code can create
  // threads, and destroyed last, after the clean-up below.
  SignalWatcher signals;
  nbx::ipc::install();
  StartupPresenter presenter;
  nbx::ui::PresenterScope presenterScope(presenter);
  TrapServiceState& g = TrapService();
  g.instance = &g_instance;

  char path[PATH_MAX];
  // readlink adds no terminator; the byte held back here is for the one written below.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    StartupMessage(nbx::format("GetModuleFileName() error %i", errno));
    return 1;
  }
  path[n] = '\0';

  std::string logFile, oldLogFile;
  // The log files live in this folder, so it has to exist before they are opened.
  nbx::paths::makeDirs(nbx::paths::home());
  TrapLogNames(path, nbx::paths::home(), &logFile, &oldLogFile);
  OpenTrapLog(logFile, oldLogFile);

  if (!CreateTrapTableMutex())
    StartupMessage("Bad NBX communication initialisation");
  else
    RunService();

  // Users go before what they use: the session before the window it notifies and the SNMP
  // start-up, the window before its class. After a normal stop DeleteServiceWindow has already
  // emptied the window members, and these resets do nothing; they matter when RunService ended by
  // an exception.
  g.session.reset();
  g.window.reset();
  g.windowClass.reset();
  g.snmpStartup.reset();
  nbx::snmp::setPoster(nullptr);
  DropTable();
  // Comes after RunService has written its last event and before the log closes, since a failure
  // here is traced.
  CloseEventSource();
  if (g.mutex) {
    CloseHandle(g.mutex);
    g.mutex = nullptr;
  }
  Log_SetTarget(nullptr);
  g.log.reset();
  return 0;
}

void RunService() {
  TrapServiceState& g = TrapService();
  try {
    // WinSNMP's start-up and its notifications, posted to the relay's window.
    nbx::snmp::setPoster([](std::uintptr_t w, unsigned m, std::uintptr_t wp, std::intptr_t lp) {
      return PostMessage(reinterpret_cast<HWND>(w), m, wp, lp) != FALSE;
    });
    g.snmpStartup = std::make_unique<CSnmpStartup>();
    // Port and queue limit are set before the enable message below opens the session that receives
    // the traps.
    nbx::snmp::setTrapEndpoint(INADDR_ANY, TrapPortSetting());
    nbx::snmp::setTrapQueueLimit(TrapQueueLimitSetting());

    RELAY_TRACE(Minor, "Create window class " << kTrapServiceClass);
    // The nothrow form yields null when memory is short, which the check below turns into
    // FailMemory; exceptions from the constructor still reach the handlers at the end.
    g.windowClass.reset(new (std::nothrow) CComWindowClass(kTrapServiceClass, ServiceWindowProc, g.instance));
    if (!g.windowClass) {
      RELAY_TRACE(Error, "Can't allocate memory");
      KELVET_THROW_PACK(FailMemory);
    }
    RELAY_TRACE(Minor, "Create window " << kTrapServiceWindow);
    g.window.reset(new (std::nothrow) CComWindow(kTrapServiceWindow, *g.windowClass, g.instance));
    if (!g.window) {
      RELAY_TRACE(Error, "Can't allocate memory");
      KELVET_THROW_PACK(FailMemory);
    }
    HWND hwnd = g.window->GetHwnd();
    g_windowValue = hwndValue(hwnd);
    // Catches a signal that arrived before the window was published; the posted stop waits in the
    // queue until the loop runs.
    if (g_stopRequested) PostMessage(hwnd, WM_USER_STOP, 0, 0);

    RELAY_TRACE(Minor, "Enable trap receive");
    // The window belongs to this thread, so its procedure runs before the call returns and
    // reception has been attempted before the start event. The result covers only the sending:
    // EnableTrap reports a failed session itself, and the loop starts all the same.
    if (!SendNotifyMessage(hwnd, WM_USER_ENABLE_TRAP, 0, 0)) {
      RELAY_TRACE(Error, "SendNotifyMessage() failed " << CLastError());
      KELVET_THROW_PACK(FailSystem);
    }
    logevent(kEventSource, kCategoryRelay, 200, kEventSuccess);
    RELAY_TRACE(Major, "Service started");

    MSG msg;
    for (;;) {
      BOOL r = GetMessage(&msg, nullptr, 0, 0);
      if (r == 0) break;
      // GetMessage returns -1 on an error, which a plain test for non-zero would take for a
      // message.
      if (r < 0) {
        RELAY_TRACE(Error, "GetMessage() failed " << CLastError());
        KELVET_THROW_PACK(FailSystem);
      }
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    g_windowValue = 0;
    RELAY_TRACE(Minor, "Leave message pump");
    logevent(kEventSource, kCategoryRelay, 201, kEventSuccess);
    RELAY_TRACE(Major, "Service stopped");
  } catch (const CExceptionPack& e) {
    // From here on a signal must not post to this window. The handler does not rethrow, so
    // NbxTrapMain still does its clean-up.
    g_windowValue = 0;
    RELAY_TRACE(Warning, "Catched service exception " << e);
    EventAfterException(0xC00000CA, e.Text().c_str());
  } catch (...) {
    g_windowValue = 0;
    RELAY_TRACE(Warning, "Catched system exception");
    EventAfterException(0xC00000CA, "FailException");
  }
}

namespace {

void EnableTrap(HWND hwnd) {
  TrapServiceState& g = TrapService();
  // A second request keeps the running session instead of opening another one.
  if (g.session) {
    RELAY_TRACE(Warning, "Receiving SNMP traps already enabled");
    return;
  }
  try {
    g.session.reset(new (std::nothrow)
                        CSnmpSession(reinterpret_cast<std::uintptr_t>(hwnd), WM_USER_SNMPTRAP, true));
    if (!g.session) {
      RELAY_TRACE(Error, "Can't allocate memory");
      KELVET_THROW_PACK(FailMemory);
    }
  } catch (const CExceptionPack& e) {
    RELAY_TRACE(Warning, "Catched service exception " << e);
    // If the constructor raised, g.session is still empty, so a later enable message can try
    // again. An exception from logevent goes on to ServiceWindowProc.
    logevent(kEventSource, kCategoryRelay, 0xC00000CB, kEventError);
  }
}

void DisableTrap() {
  TrapServiceState& g = TrapService();
  RELAY_TRACE(Minor, "DISABLE TRAP");
  if (g.session)
    g.session.reset();
  else
    RELAY_TRACE(Warning, "Receiving SNMP traps already disabled");
}

}  // namespace

// Exceptions end in the handlers below, so a message that fails leaves a trace and an event but
// does not stop the loop.
LRESULT ServiceWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A trap's records, this one first, go out in one write.
  std::optional<CSafeLog::Batch> trace;
  if (msg == WM_USER_SNMPTRAP) trace.emplace(TrapService().log.get());
  RELAY_TRACE(Minor, "Window message " << CDisplay_WindowMessage(msg));
  try {
    switch (msg) {
      case WM_USER_ENABLE_TRAP:
        EnableTrap(hwnd);
        return 0;
      case WM_USER_DISABLE_TRAP:
        DisableTrap();
        return 0;
      case WM_USER_STOP:
        // DestroyWindow in there calls this procedure again with WM_DESTROY, which posts the quit
        // message that makes GetMessage return 0 and ends RunService.
        DeleteServiceWindow();
        return 0;
      case WM_USER_SNMPTRAP:
        // ReceiveTrap dereferences the session, so a trap message that finds none must not get
        // that far.
        if (!TrapService().session) {
          RELAY_TRACE(Error, "Bad use");
          KELVET_THROW_PACK(FailMistake);
        }
        ReceiveTrap();
        ReportRefusedTraps(hwnd);
        return 0;
      case WM_TIMER:
        if (wParam != kRefusedReportTimer) return DefWindowProc(hwnd, msg, wParam, lParam);
        // A window timer repeats until killed. The flag is cleared before the report, so that
        // ReportRefusedTraps can start the timer again if the event is still not taken.
        KillTimer(hwnd, kRefusedReportTimer);
        TrapService().refusedTimer = false;
        ReportRefusedTraps(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return DefWindowProc(hwnd, msg, wParam, lParam);
      default:
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
  } catch (const CExceptionPack& e) {
    RELAY_TRACE(Warning, "Catched service exception " << e);
    EventAfterException(0xC00000CA, e.Text().c_str());
  } catch (...) {
    RELAY_TRACE(Warning, "Catched system exception");
    EventAfterException(0xC00000CA, "FailException");
  }
  return 0;
}

void DeleteServiceWindow() {
  TrapServiceState& g = TrapService();
  if (g.window) {
    RELAY_TRACE(Minor, "Delete window " << kTrapServiceWindow);
    // Withdrawn before the window goes, so the signal thread stops posting to it.
    g_windowValue = 0;
    if (!DestroyWindow(g.window->GetHwnd())) RELAY_TRACE(Warning, "DestroyWindow() failed " << CLastError());
    g.window.reset();
  }
  if (g.windowClass) {
    RELAY_TRACE(Minor, "Delete window class " << kTrapServiceClass);
    // A class can be unregistered only when none of its windows is left, hence after
    // DestroyWindow.
    if (!UnregisterClass(kTrapServiceClass, g.instance))
      RELAY_TRACE(Warning, "UnregisterClass() failed " << CLastError());
    g.windowClass.reset();
  }
}

namespace {

// A received message's raw display, written where it is streamed.
struct RawDump {
  // Only a reference: the dump has to be streamed while the message is alive and not yet released.
  const CSnmpMessage& message;
};
std::ostream& operator<<(std::ostream& os, const RawDump& d) {
  d.message.RawDisplay(os);
  return os;
}

}  // namespace

void ReceiveTrap() {
  TrapServiceState& g = TrapService();
  CSafeLog::Batch trace(g.log.get());  // the trap's records go out in one write
  CSnmpMessage message(*g.session);
  bool received = false;
  try {
    received = message.Receive();
  } catch (const CExceptionPack&) {
    // An exception and a false result are handled alike: one trace, then FailMistake for the
    // window procedure to catch.
    received = false;
  }
  if (!received) {
    RELAY_TRACE(Error, "Bad use");
    KELVET_THROW_PACK(FailMistake);
  }
  const CSnmpPdu& pdu = message.Pdu();
  if (pdu.Type() != SNMP_PDU_TRAP) {
    message.Release();
    return;
  }
  std::string address = message.GetSourceAddress();
  std::string name = DeviceDisplayName(address);
  std::string text = ScanTrap(name, address, pdu.Vbl());
  // The message's dump is made only into a record that is written.
  if (!text.empty())
    RELAY_TRACE(Minor, "Trap message : from " << name << ": " << text << '\n' << RawDump{message});
  else
    RELAY_TRACE(Warning, "Trap message when error : from " << name << ": " << text << '\n' << RawDump{message});
  // Last, because the trace above still reads the message for its dump.
  message.Release();
}

void ReportRefusedTraps(HWND hwnd) {
  TrapServiceState& g = TrapService();
  const std::uint64_t refused = nbx::snmp::refusedTraps();
  if (refused == g.refusedReported) return;
  const auto now = std::chrono::steady_clock::now();
  const bool due = now - g.refusedReportTime >= std::chrono::seconds(1);
  if (due) {
    // The SNMP layer's figure is a running total: with 17 refused and 12 already reported, the
    // event says 5.
    const std::string count = std::to_string(refused - g.refusedReported);
    // Moved on even if the log turns out to be full, so the next attempt also waits a second.
    g.refusedReportTime = now;
    RELAY_TRACE(Warning, "Traps refused : " << count);
    if (logevent(kEventSource, kCategoryRelay, kEventTrapsRefused, kEventWarning, count.c_str())) {
      // Advances only once the event was taken. If 5 could not be reported and 3 more are refused,
      // the next event says 8.
      g.refusedReported = refused;
      return;
    }
  }
  // The flag keeps a burst of refusals from restarting the timer again and again. If SetTimer
  // fails it stays false, and the next call tries anew.
  if (!g.refusedTimer && SetTimer(hwnd, kRefusedReportTimer, 1000, nullptr)) g.refusedTimer = true;
}

namespace {

// The text of "VpnDevices", read again only when the file changed.
const std::string& DeviceNamesText() {
  TrapServiceState::DeviceNames& c = TrapService().deviceNames;
  std::string path = nbx::paths::join(nbx::paths::home(), "VpnDevices");
  struct stat st {};
  bool present = ::stat(path.c_str(), &st) == 0;
  std::int64_t mtime = present ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
  // The inode reveals a file replaced by another of the same size and time; size and time reveal
  // an edit in place.
  if (c.read && c.path == path && present && c.inode == static_cast<std::int64_t>(st.st_ino) &&
      c.size == static_cast<std::int64_t>(st.st_size) && c.mtimeNs == mtime)
    return c.text;
  // Emptied before the file is looked at again, so a deleted file leaves no old names behind.
  c = {};
  if (!present) return c.text;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  c.text = os.str();
  // If the file could not be opened this stays false, and the next call tries again.
  c.read = in.is_open();
  c.path = path;
  c.inode = static_cast<std::int64_t>(st.st_ino);
  c.size = static_cast<std::int64_t>(st.st_size);
  // This time was taken before the reading. A change made in between leaves an older time here, so
  // the next call reads the file again.
  c.mtimeNs = mtime;
  return c.text;
}

}  // namespace

std::string DeviceDisplayName(const std::string& address) {
  std::string result = address;
  // A view into the cached text, valid because nothing in the loop reads the file again.
  std::string_view rest = DeviceNamesText();
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    // On a last line without a newline the position is npos, and substr then takes all that
    // remains.
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An overlong line ends the whole search, so entries after it are not found.
    if (line.size() > 127) break;
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) continue;
    std::size_t end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    if (line.substr(i, end - i) != address) continue;
    while (end < line.size() && IsBlank(line[end])) ++end;
    std::string_view device = line.substr(end);
    while (!device.empty() && std::isspace(static_cast<unsigned char>(device.back()))) device.remove_suffix(1);
    if (!device.empty()) result = std::string(device) + " (" + address + ")";
    break;
  }
  return result;
}
