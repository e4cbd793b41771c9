#pragma once
// Program-wide accessors of the application object: one small function per value or flag. Where
// the other subsystems know a value under another name, that name is an inline alias of the one
// function. All of them tolerate a missing application object (defaults, no effect). The values the
// model reads too (the slot sessions and keys, the opening, closing, set-up, card-ready and
// configuration-ready flags, the thread limit, the colours, the services table) are read through
// the model's functions (model/services.h), which the application's model host answers.
#include <cstdint>
#include <list>
#include <string>

#include "model/services.h"

class CCryptoSession;
class CCryptoKey;
class CMutex;
class CQuendalDocument;
namespace nbx::win {
class WinThread;
}

CQuendalDocument* GetAppDocument();
std::string GetCurrentUserLogin();
// On LKC4 the one delegate thread; else that of LKC2 slot 0 to 3 (null otherwise).
nbx::win::WinThread* GetSlotDelegateThread(int slot);
// Defined by the model (the application hands it its values).
int GetCryptoSlotCount();
int GetMainCryptoSessionIndex();
std::string GetDocumentPath();
std::list<std::string>& GetSerialBlackList();
std::list<std::string>& GetSerialWhiteList();

int IsZodMode();
inline int IsZodModeOn() { return IsZodMode(); }
int IsSecureAdminMode();
// The application's "Full IPsec DR" flag (IsFullIPsecDRMode reads it); not saved.
void SetFullIpsecDrMode(int on);
int IsAutomaticCikMode();
inline int GetCikAutomaticMode() { return IsAutomaticCikMode(); }
int IsAutomaticRegisterMode();
inline int GetRegisterAutomaticMode() { return IsAutomaticRegisterMode(); }
int IsCikAndRegisterControlled();
inline int GetToRegisterControlMode() { return IsCikAndRegisterControlled(); }
int GetWhiteListControlMode();
// Defined by the model (the application hands it its values).
int GetCikMaxAttempts();
int GetRegisterMaxAttempts();
int IsClassesNumberOptimization();
int IsHideGuiXml();
int IsClientsIpsecSupport();
// Sets "Clients IPSEC Support" to 1 and saves it (done at every start-up).
void SetClientsIpsecSupport();
int GetShowDevicesInDomainView();
void SetShowDevicesInDomainView(int show);
int IsZeph3PromiscuousEnabled();
int IsNoMaxClassControl();
int* GetLkc2MigrationMode();

int IsNewConfigurationMode();
void SetNewConfigurationMode(int flag);
void SetKeysDeletionInProgress(int flag);
inline void SetDestroyBaseKeysOnDelete(int flag) { SetKeysDeletionInProgress(flag); }
int IsKeysDeletionInProgress();
void MarkConfigurationLoading();
void MarkConfigurationReady();
// Set by the exit.
void SetApplicationClosing(int flag);
// The card-ready flag: set once the crypto sessions are open and by the document's Open command,
// cleared while a new configuration is made.
void SetCardReady(int flag);

// TRUE when the root manager or a sub-manager of the configuration is under secure administration.
int HasSecurizedManager();
CMutex* GetZodMutex();
inline CMutex* ZodKeysLock() { return GetZodMutex(); }
// Makes the program's own string table the current resource module again.
void RestoreAppResourceHandle();
// Non-zero while one of the four long background operations runs.
int IsBackgroundOperationRunning();
// Sets or clears busy flag `index` (0 to 3).
void SetBackgroundOperation(int index, int running);
// Whether busy flag `index` is set.
int IsBackgroundOperationSet(int index);
// The busy flags of the key distribution over the card slots and of the unused device keys' reading
// and destruction.
inline constexpr int kKeyDistributionFlag = 2;
inline constexpr int kUnusedDeviceKeysFlag = 3;

// The ZOD key pool flags as last taken into account: LKC2's nine (corrupted, four low, four empty)
// are the session words, LKC4's seventeen (corrupted, then low and empty of the session pools, then
// of the token pools) the token words.
void GetZodSessionKeysState(int state[9]);
void GetZodTokenKeysState(int state[17]);
void SetZodSessionKeysState(const int state[9]);
void SetZodTokenKeysState(const int state[17]);
inline void GetZodKeyPoolFlags(int state[9]) { GetZodSessionKeysState(state); }
inline void GetZodKeyPoolFlagsLkc4(int state[17]) { GetZodTokenKeysState(state); }

// The manager key "KNBX" of card slot 0 to 3 (others ignored) and the client-password key
// "KNBXCPSW"; the model reads them with GetSlotManagerKey and GetClientPasswordKey.
void SetSlotManagerKey(int slot, unsigned long handle);
inline void SetSlotTokenKeyHandle(int slot, unsigned long handle) { SetSlotManagerKey(slot, handle); }
void SetClientPasswordKey(unsigned long handle);

// Empties the SPI allocation table (the next SPI handed out is 10001).
void ClearSpiAllocationTable();
// Closes the probe log.
void CloseProbeLog();
