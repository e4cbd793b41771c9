#pragma once
// Stands in for the cross-thread SendMessage with which a worker has a user-interface call carried
// out by the user-interface thread: the call runs on the thread of the QApplication and the caller
// waits for it (Qt's blocking queued invocation). On that thread, or without a QApplication, the call
// runs directly. The user-interface thread must keep its event loop running meanwhile (a modal loop
// or a pumping wait does). Free of Qt.
#include <functional>

namespace nbx::ui {

bool isUiThread();
void callOnUiThread(const std::function<void()>& f);

// The result of `f`, computed on the user-interface thread.
template <class F>
auto callOnUiThreadFor(F&& f) -> decltype(f()) {
  decltype(f()) result{};
  callOnUiThread([&] { result = f(); });
  return result;
}

}  // namespace nbx::ui
