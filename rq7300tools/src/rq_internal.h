#pragma once
// Internal helpers of the library: string table, messages, report scope.
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/ui/presenter.h"

class CDravitSeverity;

namespace rq {

// Message ids of this library beyond the system's own texts.
inline constexpr unsigned kMsgReservedLogin = 62900;
inline constexpr unsigned kMsgLoginBusy = 62901;

CDravitSeverity& Scope();
std::string Text(unsigned id);
// A message box of this library's string table with "%1", "%2" filled in.
int Message(unsigned id, unsigned style, const std::vector<std::string>& args = {});
std::string Hex(unsigned long code);

}  // namespace rq
