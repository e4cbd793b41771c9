// Fuzz target of the settings files' text form: any input reads or is refused with a line number;
// what reads writes out in a form that reads back to the same form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string once, twice, error;
  if (!nbx::registry::readTextForm(text, &once, &error)) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  if (!nbx::registry::readTextForm(once, &twice, &error) || once != twice) std::abort();
  return 0;
}
