#pragma once
#include <string>
#include <string_view>

namespace dravit::detail {

// Appends one whole record to the module's log, rotating it at the size cap.
void AppendToLog(std::string_view moduleName, const std::string& record);

}  // namespace dravit::detail
