/*
 * Declares access to the library's named-object provider and window transport.
 */
#pragma once
#include "platform/win/object.h"

namespace nbx::ipc::detail {
win::NamedObjects& namedObjects();
win::RemoteTransport& windowTransport();
}  // namespace nbx::ipc::detail
