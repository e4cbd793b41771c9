#pragma once
// The ZRT key set: the eight token keys that personalise the console's card, each found by its
// CKA_ID (the label's characters, no terminating zero: 7 bytes for the four "KMAST" labels, 8 for
// the others) and its object class. The two RSA pairs are two objects each, so the set is ten
// objects. Also the set's moves between the card and the application's saved blobs
// (CQuendalApp::m_ZodKeyBuffers, one per label in label order), and the key file writer. Every card
// call works in the main crypto session (GetMainCryptoSessionIndex). Qt-free.
#include <cstddef>
#include <string>

#include <p11-kit/pkcs11.h>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"

// The labels in label order; the first kZrtKeyPairCount are RSA-2048 pairs, the others 32-byte
// generic secrets.
inline constexpr const char* kZrtKeyLabels[8] = {"KRSAPERS", "KRSATCIK", "KAUTHCLI", "KDCIKMAS",
                                                 "KMASTCA",  "KMASTCC",  "KMASTTA",  "KMASTTC"};
inline constexpr int kZrtKeyLabelCount = 8;
inline constexpr int kZrtKeyPairCount = 2;

// The columns of one slot's row of the ZRT key handle table (CQuendalApp::m_ZodKeys[slot]): each
// pair's public then private key, then the six secret keys in label order.
enum EZrtKeyHandle : int {
  ZrtPersPublic = 0,
  ZrtPersPrivate,
  ZrtTcikPublic,
  ZrtTcikPrivate,
  ZrtAuthCli,
  ZrtDcikMas,
  ZrtMastCa,
  ZrtMastCc,
  ZrtMastTa,
  ZrtMastTc,
  kZrtKeyHandleCount
};

// The CKA_ID of label `index` (0 to 7).
CBuffer ZrtKeyId(int index);
// The index of `name` among the labels (exact, case-sensitive), -1 when it is none of them.
int ZrtKeyLabelIndex(const std::string& name);
// The ten objects of the set in the session, in the row's order; 0 for a missing one. A card error
// raises CDravitException.
void FindZrtKeys(CCryptoSession& session, CCryptoKey (&row)[kZrtKeyHandleCount]);

// Destroys every object of the set found in the main session (each pair's public key first);
// TRUE, or FALSE after "Crypto error." (what was destroyed stays destroyed).
int RemoveZrtKeysFromCard();
// Exports each key of the set on the card (a pair's private key) into its saved blob, leaving the
// blob of a missing key as it was; FALSE at the first export that fails (its message shown).
int SaveZrtKeysFromCard();
// Reloads every non-empty saved blob in label order; FALSE at the first failure, after 62873.
// The blobs are never cleared.
int RestoreZrtKeysToCard();
// The saved form of the keys of that label and class (3 private, 4 secret), empty on failure.
// LKC2 exports from card slot 0 whatever the main session.
CBuffer SaveKeyByLabel(const char* label, CK_OBJECT_CLASS objectClass);
// TRUE when the card reloads the blob (LKC2: into card slot 0).
int ReloadKeyBlob(CBuffer blob);
// Writes the bytes to a new owner-only file (replacing one): 0, -2 when it cannot be created
// (62228), -3 when the bytes cannot be written or there are none (62874).
int WriteKeyFile(const std::string& path, const void* data, std::size_t length);
