// Fuzz target of the key media's readers: the first byte picks one, the rest is its input.
//  0: an install history's text: entries have no line end, are trimmed, and are no more than lines.
//  1: an identification file: its first line is a prefix of the text without a line end.
//  2: a KEYS folder of files "name\0bytes\0..." as the LKC2 reload concatenates it: the blob is
//     the label files' bytes, nothing else.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "keys/installed.h"
#include "keys/keymedia.h"
#include "keys/zrtkeys.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto entries = ParseZodInstallHistory(text);
      std::size_t lines = 1;
      for (char c : text) lines += c == '\n';
      if (entries.size() > lines) std::abort();
      for (const std::string& e : entries) {
        if (e.find('\n') != std::string::npos) std::abort();
        if (!e.empty() && (e.front() == ' ' || e.back() == ' ' || e.back() == '\r')) std::abort();
      }
      break;
    }
    case 1: {
      const std::string line = FirstLine(text);
      if (text.compare(0, line.size(), line) != 0 || line.find('\n') != std::string::npos) std::abort();
      break;
    }
    default: {
      static const fs::path folder = fs::temp_directory_path() / ("keymedia_fuzz." + std::to_string(::getpid()));
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::size_t expected = 0, p = 0;
      while (p < text.size()) {
        std::size_t n = text.find('\0', p);
        if (n == std::string::npos) break;
        std::string name = text.substr(p, n - p);
        std::size_t e = text.find('\0', n + 1);
        if (e == std::string::npos) e = text.size();
        const std::string bytes = text.substr(n + 1, e - n - 1);
        p = e + 1;
        // A name the file system refuses (too long, say) is no file of the folder.
        std::error_code ec;
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
            fs::exists(folder / name, ec) || ec || bytes.empty())
          continue;
        std::ofstream(folder / name, std::ios::binary) << bytes;
        if (ZrtKeyLabelIndex(name) >= 0) expected += bytes.size();
      }
      CBuffer blob;
      std::string last;
      if (ConcatenateLkc2KeyFiles(folder.string(), blob, last) && blob.Size() != expected) std::abort();
      fs::remove_all(folder);
      break;
    }
  }
  return 0;
}
