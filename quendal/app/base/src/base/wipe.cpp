// The wipe of key values in memory (declared with the start-up services).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <random>

#include "app/startup.h"

void FillRandomBuffer(void* buffer, std::size_t length) {
  // Written through a volatile pointer: every pass reaches memory.
  volatile unsigned char* p = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) p[i] = 0;
  for (std::size_t i = 0; i < length; ++i) p[i] = 0xFF;
  std::minstd_rand generator(static_cast<std::uint32_t>(std::time(nullptr)));
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    std::uint32_t v = generator() % 32768;
    for (int b = 0; b < 4; ++b) p[i + b] = static_cast<unsigned char>(v >> (8 * b));
  }
  if (i < length) {
    std::uint32_t v = generator() % 32768;
    for (int b = 0; i < length; ++i, ++b) p[i] = static_cast<unsigned char>(v >> (8 * b));
  }
}
