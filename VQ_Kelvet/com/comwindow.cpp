/*
 * Wraps the registration of a window class and the creation of a window in constructors that log
 * the system error and throw FailSystem, so that a constructed object has a usable class or
 * handle.
 */
#include "kelvet/comwindow.h"

#include "kelvet/display.h"
#include "kelvet/log.h"
#include "kelvet/report.h"

using namespace nbx::win;

CComWindowClass::CComWindowClass(const char* className, WNDPROC proc, void* instance)
    : m_name(className ? className : ""), m_instance(instance) {
  WNDCLASS wc;
  wc.style = 0;
  wc.lpfnWndProc = proc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.lpszClassName = m_name.c_str();
  if (!RegisterClass(&wc)) {
    KELVET_LOG(CSafeLog::Error, "RegisterClass() failed " << CLastError());
    KELVET_THROW_PACK(FailSystem);
  }
}

CComWindow::CComWindow(const char* windowName, const CComWindowClass& windowClass, void* instance) {
  // Without an instance of its own, the window takes the one its class was registered with.
  m_hwnd = CreateWindow(windowClass.GetName().c_str(), windowName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance ? instance : windowClass.GetInstance(),
                        nullptr);
  if (!m_hwnd) {
    KELVET_LOG(CSafeLog::Error, "CreateWindow() failed " << CLastError());
    KELVET_THROW_PACK(FailSystem);
  }
}
