// Fuzz target of the device reads' decoders: the first byte picks the answer, the rest is its value
// as the secured layer hands it over:
//   0  the information text of a JXB device
//   1  the information text of a ZEPH-family device, and the version stored from what it shows
//   2  the statistics block and the reboot table (the rest split at its middle)
//   3  the version answered before a statistics reset
//   4  route entries of 24 bytes each, and the rows made of them for each device family
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sheets/devicereads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned char* v = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: {
      JxbInformation info;
      if (DecodeJxbInformation(v, n, info) && info.hardwareVersion.size() != 5) std::abort();
      break;
    }
    case 1: {
      ZephInformation info;
      char type = 0;
      const EZephLayout layout = DecodeZephInformation(v, n, info, &type);
      if (layout == EZephLayout::None && !info.softwareVersion.empty()) std::abort();
      if (info.softwareVersion.size() > 24 || StoredSoftwareVersion(info.softwareVersion).size() > 8) std::abort();
      break;
    }
    case 2: {
      DeviceStatistics s;
      (void)DecodeStatistics(v, n / 2, s);
      if (DecodeRebootTable(v + n / 2, n - n / 2).size() != (n - n / 2) / kRebootRecordSize) std::abort();
      (void)ResetStatistics(s);
      (void)FormatElapsedTime(s.coldstartSeconds);
      (void)FormatElapsedTime(s.resetSeconds);
      break;
    }
    case 3:
      (void)StatisticsResetGate(v, n);
      break;
    case 4: {
      std::vector<RouteEntry> entries;
      for (std::size_t at = 0; at < n; at += kRouteEntrySize) {
        RouteEntry e;
        if (DecodeRouteEntry(v + at, std::min(kRouteEntrySize, n - at), e)) entries.push_back(e);
      }
      for (bool halvex : {false, true})
        if (RouteRows(entries, halvex, !halvex).size() > entries.size()) std::abort();
      break;
    }
  }
  return 0;
}
