// Fuzz target of the decoding of the devices' answers: the whole input as a configuration name, whose
// shown form is a prefix without NUL that holds the configuration suffix only at its start; then the
// table answers: the first byte picks the table, the rest is cut into values, each a length byte and
// that many bytes (the first value the count). Every decoded row must carry its index and no text may
// hold a NUL.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "certificates/devicetables.h"

using namespace nbx::certificates;

namespace {
bool Clean(const std::string& s) { return s.find('\0') == std::string::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = DecodeConfigurationName(CBuffer(data, size));
  const std::size_t suffix = name.find(".tar.ss");
  const bool prefix = name.size() <= size && name.compare(0, name.size(), reinterpret_cast<const char*>(data),
                                                          name.size()) == 0;
  if (!Clean(name) || !prefix || (suffix != std::string::npos && suffix > 0)) std::abort();
  if (size < 1) return 0;
  const DeviceTable table = static_cast<DeviceTable>(data[0] % 3);
  std::vector<CBuffer> values;
  for (std::size_t at = 1; at < size;) {
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
    values.emplace_back(data + at + 1, n);
    at += 1 + n;
  }
  if (values.empty()) return 0;
  std::uint32_t count = 0;
  if (!DecodeEntryCount(values.front(), count)) return 0;
  const unsigned rows = count > kMaxDeviceTableRows ? kMaxDeviceTableRows : count;
  const std::vector<CBuffer> columns(values.begin() + 1, values.end());
  std::vector<DeviceTableRow> out;
  if (!DecodeTableRows(table, columns, rows, out)) return 0;
  if (out.size() != rows) std::abort();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const DeviceTableRow& r = out[i];
    if (r.index != std::to_string(i + 1) || r.startDate.empty() || r.endDate.empty()) std::abort();
    for (const std::string* s : {&r.issuer, &r.subject, &r.authorityKeyId, &r.subjectKeyId, &r.serialNumber, &r.entryId})
      if (!Clean(*s)) std::abort();
    if (DeleteEntryValue(r).Size() != r.entryId.size() + 1) std::abort();
  }
  return 0;
}
