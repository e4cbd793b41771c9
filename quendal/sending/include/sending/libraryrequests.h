#pragma once
// The console's answers to what the routing and software libraries ask of it: route records in the
// console's wire form, and their requests sent secured with the device's base keys by the
// communication layer. The composition root installs them. Free of Qt.
#include "platform/patchwell/requests.h"
#include "platform/routing/requests.h"

nbx::routing::CRouteRequests& SendingRouteRequests();
// The software requests go with the key environment DevZeph.
nbx::patchwell::CSoftwareRequests& SendingSoftwareRequests();
