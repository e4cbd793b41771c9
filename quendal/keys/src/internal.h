#pragma once
// Helpers shared by the key media's sources.
#include <cstdio>
#include <string>

#include "app/accessors.h"
#include "model/services.h"

namespace nbx::keys {

// A system error code as "0x%X".
inline std::string ErrorCode(int error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(error));
  return code;
}

// The crypto session of the manager's key operations.
inline CCryptoSession* MainSession() { return GetSlotCryptoSession(GetMainCryptoSessionIndex()); }

}  // namespace nbx::keys
