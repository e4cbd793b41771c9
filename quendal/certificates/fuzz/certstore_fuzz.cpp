// Fuzz target of the certificate and CRL store files: any bytes read as a store of each kind, the
// records written back, and the written bytes read and written again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "certificates/stores.h"

using namespace nbx::certificates;

namespace {
template <class List, class Build>
void RoundTrip(const std::vector<std::string>& lines, Build build) {
  List list;
  build(lines, list);
  std::vector<std::vector<std::string>> groups;
  for (const auto& r : list) groups.push_back(StoreFields(*r));
  const std::string bytes = FormatStoreGroups(groups);
  std::vector<std::string> again;
  if (!ParseStoreBytes(bytes, again)) std::abort();
  List back;
  build(again, back);
  if (back.size() != list.size()) std::abort();
  std::vector<std::vector<std::string>> groupsAgain;
  for (const auto& r : back) groupsAgain.push_back(StoreFields(*r));
  if (FormatStoreGroups(groupsAgain) != bytes) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  if (!ParseStoreBytes(std::string_view(reinterpret_cast<const char*>(data), size), lines)) return 0;
  RoundTrip<CACertificateList>(lines, BuildCaCertificates);
  RoundTrip<CRLList>(lines, BuildCrls);
  return 0;
}
