// Fuzz target of the topology file and its groups file, read by the document as at an open, then
// cleared. The first byte picks the format version written into the topology file (1 to 59, so
// every version gate is reached from one seed); a 32-bit little-endian length then gives the
// topology file's size, and the rest is the groups file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "document/document.h"
#include "document/modelhost.h"
#include "model/host.h"
#include "platform/ui/presenter.h"
#include "document/selectivedisplay.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The document's class record: the version word follows it.
constexpr char kHeader[] = "\xFF\xFF\x01\x00\x10\x00" "CQuendalDocument";
constexpr std::size_t kHeaderSize = sizeof kHeader - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every question gets its default answer; what was asked is dropped after each input.
  static nbx::ui::ScriptedPresenter presenter;
  static CDocumentModelHost host;
  static const std::string root = [] {
    nbx::ui::setPresenter(&presenter);
    setModelHost(&host);
    std::string t = (fs::temp_directory_path() / "topology-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    return t;
  }();
  static CQuendalDocument document;
  constexpr std::size_t kPrefix = 5;
  if (size < kPrefix) return 0;
  const std::uint32_t version = 1 + data[0] % 59;
  std::uint32_t length;
  std::memcpy(&length, data + 1, 4);
  const std::size_t topologySize = std::min<std::size_t>(length, size - kPrefix);
  std::string topology(reinterpret_cast<const char*>(data) + kPrefix, topologySize);
  if (topology.size() >= kHeaderSize + 4 && std::memcmp(topology.data(), kHeader, kHeaderSize) == 0)
    std::memcpy(topology.data() + kHeaderSize, &version, 4);
  const std::string path = root + "/t.nbx";
  document.GroupsFileName() = root + "/t.nbxgrp";
  writeFile(path, reinterpret_cast<const std::uint8_t*>(topology.data()), topology.size());
  writeFile(document.GroupsFileName(), data + kPrefix + topologySize, size - kPrefix - topologySize);
  DocumentFileError error;
  document.ReadDocument(path, &error);
  document.DeleteContents();
  for (int code = 1; code <= 17; ++code) GetRetryList(code).clear();
  ClearSelectiveDisplayFamilies();
  presenter.clear();
  return 0;
}
