#pragma once
// Helpers shared by the archive tests: bytes from hex, storing into and loading from memory.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/archive/archive.h"

namespace archive_test {

using Bytes = std::vector<std::uint8_t>;

// "FF 01 'ab'" : hex bytes, and quoted ASCII text.
inline Bytes hex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      std::size_t j = s.find('\'', i + 1);
      for (std::size_t k = i + 1; k < j; ++k) out.push_back(static_cast<std::uint8_t>(s[k]));
      i = j + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes stored(const std::function<void(nbx::archive::Archive&)>& write, std::size_t buffer = 4096) {
  nbx::archive::MemoryFile file;
  {
    nbx::archive::Archive ar(file, nbx::archive::Archive::store, buffer);
    write(ar);
    ar.Close();
  }
  return file.Detach();
}

// Deletes what a loading archive created (the test classes own nothing).
inline void deleteCreated(const nbx::archive::Archive& ar) {
  for (nbx::archive::Object* o : ar.CreatedObjects()) delete o;
}

// Loads the first `size` bytes; answers the archive cause raised, or none.
inline int loadCause(const Bytes& bytes, std::size_t size, const std::function<void(nbx::archive::Archive&)>& read,
                     std::size_t buffer = 4096) {
  nbx::archive::MemoryFile file(bytes.data(), size);
  nbx::archive::Archive ar(file, nbx::archive::Archive::load, buffer);
  int cause = nbx::archive::ArchiveException::none;
  try {
    read(ar);
  } catch (const nbx::archive::ArchiveException& e) {
    cause = e.cause();
  }
  deleteCreated(ar);
  return cause;
}

inline int loadCause(const Bytes& bytes, const std::function<void(nbx::archive::Archive&)>& read) {
  return loadCause(bytes, bytes.size(), read);
}

}  // namespace archive_test
