#pragma once
// The settings keys of the console and of its trap service, spelled once for every library that
// reads or writes them (machine and user roots of the settings store alike).

// The console's key, "SOFTWARE\<maker>\<product>"; its sections are built on it below.
#define NBX_APP_MAKER "Corvane"
#define NBX_APP_PRODUCT "Veldmark Domain Manager"
#define NBX_MAKER_KEY "SOFTWARE\\" NBX_APP_MAKER
#define NBX_APP_KEY NBX_MAKER_KEY "\\" NBX_APP_PRODUCT

namespace nbx {

inline constexpr const char* kAppMaker = NBX_APP_MAKER;
inline constexpr const char* kAppProduct = NBX_APP_PRODUCT;
inline constexpr const char* kAppKey = NBX_APP_KEY;
// The card layer's settings (token module, trusted key).
inline constexpr const char* kAppCardKey = NBX_APP_KEY "\\Card";
// The secured SNMP layer's settings ("TrapPort" among them).
inline constexpr const char* kAppSnmpKey = NBX_APP_KEY "\\Securized SNMP";
// The communication log's settings.
inline constexpr const char* kAppLogKey = NBX_APP_KEY "\\Log";
// The trap service's log settings.
inline constexpr const char* kTrapServiceLogKey = NBX_MAKER_KEY "\\Veldmark Trap Service\\Log";

}  // namespace nbx

#undef NBX_APP_KEY
#undef NBX_MAKER_KEY
#undef NBX_APP_PRODUCT
#undef NBX_APP_MAKER
