#pragma once
// How a thread's message waits take what other processes send to its windows themselves, instead of
// being woken by a thread that receives it for them (platform/ipc installs it).
#include "platform/win/object.h"

namespace nbx::win {

class InputReader {
 public:
  virtual ~InputReader() = default;
  // Whether the calling thread's message waits block in waitInput. Called with the library's lock
  // held: must neither block nor take a lock that is held while calling into the library.
  virtual bool readsInput() = 0;
  // Blocks the calling thread, inside a message wait, until `until`, until `wakeFd` (an eventfd the
  // library writes to wake the thread) is readable, or until records arrive for its windows, which
  // are in its queue when this returns.
  virtual void waitInput(int wakeFd, Clock::time_point until) = 0;
};
void setInputReader(InputReader* reader);

}  // namespace nbx::win
