#pragma once
// A registered window class and a hidden overlapped window of it, for the layer's windows.
#include <string>

#include "kelvet/buffer.h"
#include "kelvet/winapi.h"

class KELVET_API CComWindowClass {
 public:
  // Registers the class (no extra bytes, no icon, cursor or menu); raises FailSystem on failure.
  CComWindowClass(const char* className, nbx::win::WNDPROC proc, void* instance = nullptr);
  const std::string& GetName() const { return m_name; }
  void* GetInstance() const { return m_instance; }

 private:
  std::string m_name;
  void* m_instance;
};

class KELVET_API CComWindow {
 public:
  // Creates an overlapped window of the class at the default position and size, without parent or
  // menu, not shown; raises FailSystem on failure.
  CComWindow(const char* windowName, const CComWindowClass& windowClass, void* instance = nullptr);
  nbx::win::HWND GetHwnd() const { return m_hwnd; }
  operator nbx::win::HWND() const { return m_hwnd; }

 private:
  nbx::win::HWND m_hwnd = nullptr;
};
