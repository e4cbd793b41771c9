#pragma once
// What the sending runs ask of the windows above them: the list of the devices whose version does
// not support an operation. The default shows nothing. The composition root installs the console's
// host; tests install one for a scope with ScopedSendingHost. Qt-free.
#include "platform/base/scoped.h"
class CInvalidDevicesVersions;

class CSendingHost {
 public:
  virtual ~CSendingHost() = default;
  // Shows the devices and their versions modally; returns the window's answer (none shown: OK).
  virtual int ShowInvalidVersions(const CInvalidDevicesVersions& list);
};

// The host in force: a default one until one is installed.
CSendingHost& SendingHost();
// Installs `host` (not owned); null restores the default. Returns the previous one (null for the
// default).
CSendingHost* SetSendingHost(CSendingHost* host);

using ScopedSendingHost = nbx::ScopedInstall<CSendingHost, SetSendingHost>;
