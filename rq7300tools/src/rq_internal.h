#pragma once
// Internal helpers of the library: string table, messages, report scope.
#include <string>
#include <string_view>
#include <vector>

#include "kelvet/buffer.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/resource.h"

class CDravitSeverity;

namespace rq {

CDravitSeverity& Scope();
std::string Text(unsigned id);
// A message box of this library's string table with "%1", "%2" filled in.
int Message(unsigned id, unsigned style, const std::vector<std::string>& args = {});
std::string Hex(unsigned long code);
// A buffer's bytes as a view, for the whole-file writers.
inline std::string_view Bytes(const CBuffer& b) { return {reinterpret_cast<const char*>(b.Data()), b.Size()}; }

}  // namespace rq
