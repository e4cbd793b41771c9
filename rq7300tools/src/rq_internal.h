#pragma once
// Internal helpers of the library: string table, messages, report scope.
#include <string>
#include <string_view>
#include <vector>

#include "kelvet/buffer.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/moduletext.h"
#include "rq7300tools/resource.h"
#include "rq7300tools/rq7300tools.h"

class CDravitSeverity;

namespace rq {

CDravitSeverity& Scope();
// Registers the library's string table (once).
void PrepareStrings();
// This library's strings and message boxes.
using RqText = nbx::ui::ModuleText<kRq7300Module, PrepareStrings>;
std::string Hex(unsigned long code);
// A buffer's bytes as a view, for the whole-file writers.
inline std::string_view Bytes(const CBuffer& b) { return {reinterpret_cast<const char*>(b.Data()), b.Size()}; }

}  // namespace rq
