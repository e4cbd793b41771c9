#pragma once
// Stands in for the cross-thread SendMessage with which a worker has a user-interface call carried
// out by the user-interface thread: the call goes as a blocking send of platform/win
// (CallOnUiThread), so it keeps the order of the thread's messages and is served by a pumping wait
// or a modal loop there. The thread of the QApplication is that thread from the moment the
// application object exists (nbx::win::qt::attach). On that thread, or without one, the call runs
// directly. Free of Qt.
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
