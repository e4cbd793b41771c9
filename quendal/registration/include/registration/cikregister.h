#pragma once
// The CIK and Register exchanges with a device: the personalisation keys of each card slot, the
// parameters every exchange shares, the checks and starts of the requests taken from the trap
// table, the serial-number callbacks, the register-database check and the record of a
// registration, and the Register's handling of the device's base keys.
//
// A Register leaves the device's current base keys on the card until the device confirms: the
// new keys are made under a temporary identifier; after a successful answer they take the
// base-key identifier and the old ones go (CommitRegisterBaseKeys), after a failed one only the
// new ones go (DiscardRegisterBaseKeys).
#include <cstdint>
#include <ctime>
#include <string>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "platform/win/win.h"

class CComContextCIK;
class CComContextRegister;
class CVpnDevice;
class CZephDevice;

// ---- the personalisation key table: the keys of the card slot's row, 0 when not found
CCryptoKey GetKrsatcikPublicKey(int slot);
CCryptoKey GetKrsatcikPrivateKey(int slot);
CCryptoKey GetKauthcliKey(int slot);
CCryptoKey GetKdcikmasKey(int slot);
CCryptoKey GetKmastcaKey(int slot);
CCryptoKey GetKmastccKey(int slot);
CCryptoKey GetKmasttaKey(int slot);
CCryptoKey GetKmasttcKey(int slot);
// The card secret buffer, the extra payload of every CIK and Register request.
CBuffer GetCardSecretBlob();

// ---- what every exchange start shares
// The device's card slot, given in round-robin order (document modified) when it has none. FALSE
// when no slot can be given.
int AssignDeviceCardSlot(CZephDevice* device);
// FALSE when the ZRT personalisation product is installed and the personalisation keys are not
// present in every session.
int CheckExchangePersoKeys();
// The local manager's acknowledgement time-out raised to 30 s, and its number of attempts minus 1.
int GetExchangeTimeout(int quiet = 1);
int GetExchangeRetries(int quiet = 1);
// The request options: 4 for a Halvex device, else 0.
unsigned GetExchangeOptions(const CVpnDevice* device);
// The local date "%d%m%y" and hour "%H%M%S" of `now`, six bytes each.
void PutExchangeDateAndHour(std::time_t now, CBuffer& date, CBuffer& hour);
// Those of the present time into the context.
void PutExchangeDateAndHour(CComContextCIK* context);
// The local manager exists, is securized and does not stand directly behind the device.
int IsSecurizedAdministrationFor(CVpnDevice* device);

// ---- requests of the trap table (user-interface thread, trap-table mutex held)
// TRUE when the CIK request of the entry may start; the entry stays processing. The device found
// at the entry's address is given back (also on a refusal). A refusal puts the entry in anomaly
// with its anomalies-log line (or frees it).
int CheckCikTrapEntry(unsigned index, CZephDevice*& device);
// Builds and sends the entry's CIK request; gives the trap-table mutex back.
void SendCikForTrapEntry(unsigned index, CZephDevice* device);
int CheckRegisterTrapEntry(unsigned index, CZephDevice*& device);
// The CIK step (not for a ZEPH2, nor for an entry the console placed), or the front-end update and
// the Register; gives the trap-table mutex back.
void SendRegisterForTrapEntry(unsigned index, CZephDevice* device);

// ---- the register database
// The coherence of the serial with the address: boxes (TRUE on Yes) when interactive, anomaly lines
// (always TRUE) when automatic.
int CheckRegisterDatabase(const std::string& serial, std::uint32_t address, int automatic);
// The serial moves to the address; another ZEPH device that held it loses its serial and joins
// the devices without base key. In memory only.
void RecordRegistration(const std::string& serial, std::uint32_t address);

// ---- the Register exchange and its base keys
using RegisterCompletion = int (*)(CComContextRegister*);
// Makes the device's new base keys under the temporary identifier and sends the Register request;
// FALSE when anything on the way fails (nothing is sent then, the old keys stay the device's).
int SendRegisterRequest(CZephDevice* device, int timeout, int retries, nbx::win::HWND window, unsigned message,
                        nbx::win::LPARAM cookie, RegisterCompletion callback);
// After the device's success: the new keys become the device's base keys (identifier, handles),
// the old ones are destroyed, the new ones made non-extractable. 0 when the card refused the
// CKA_EXTRACTABLE change (the new keys stay the device's: it uses them now); no box is shown.
int CommitRegisterBaseKeys(CZephDevice* device);
// After a failed answer: only the new keys are destroyed. 0 on a card error (no box).
int DiscardRegisterBaseKeys(CZephDevice* device);
// New keys of a Register are waiting for the device's answer.
int HasPendingRegisterBaseKeys(const CZephDevice* device);

// ---- the serial-number callbacks (the secured layer's communication thread; their work is carried
// to the user-interface thread)
int CikCallback(CComContextCIK* context);
int CikBeforeRegisterCallback(CComContextCIK* context);
int TrapCikCallback(CComContextCIK* context);
int TrapCikBeforeRegisterCallback(CComContextCIK* context);
int RegisterCallback(CComContextRegister* context);
int TrapRegisterCallback(CComContextRegister* context);
