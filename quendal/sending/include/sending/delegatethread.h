#pragma once
// A card slot's delegate thread: a thread with its own message loop that runs, in order, the jobs
// posted to it and the update run's two jobs (0x433 and 0x434), until it is asked to quit.
#include <functional>

#include "platform/win/win.h"

class CDelegateThread : public nbx::win::WinThread {
 public:
  CDelegateThread() { m_bAutoDelete = false; }
  bool InitInstance() override;
  // Queues `job` for the thread; FALSE when it cannot be posted (the job is then dropped).
  nbx::win::BOOL PostJob(std::function<void()> job);
};

// The thread message of a posted job (lParam: the job, owned by the message).
inline constexpr nbx::win::UINT WM_DELEGATE_JOB = nbx::win::WM_USER + 0x301;
