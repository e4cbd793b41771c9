#pragma once
// The journal's values of a package and of one of its tunnels (never the pre-shared key itself).
#include "certificates/packages.h"
#include "qjournal/writers.h"

JournalPackageValues PackageJournalValues(const Package& package);
JournalVpnValues VpnJournalValues(const VPNInformation& record);
