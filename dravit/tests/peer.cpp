/*
 * Writes an error record with an exception object among its destinations, so tests can catch the
 * throw in this library or let it cross into the caller's.
 */
#include "peer.h"

#include <ostream>

#include "dravit/dravit.h"

namespace {
void raise(const char* scope, const char* text) {
  CDravitException ex;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, scope, DRAVIT_ERROR, PeerAddress(), "peer", __LINE__, "modified", "compiled", &streams, &ex);
  // The stream list ends with a null pointer, not a count.
  for (std::ostream** s = streams; *s; ++s) {
    CKOutMargin m(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}
}  // namespace

std::string PeerCatch(const char* scope, const char* text) {
  try {
    raise(scope, text);
  } catch (const CDravitException& e) {
    return e.GetRecord();
  }
  return {};
}

void PeerRaise(const char* scope, const char* text) { raise(scope, text); }

const void* PeerAddress() { return reinterpret_cast<const void*>(&PeerAddress); }
