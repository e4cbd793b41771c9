// A client's password, enciphered on the card under the client-password key.
#include <algorithm>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "model/clients.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/ui/presenter.h"

namespace {

constexpr std::size_t kCp_PasswordLength = 6;

// Enciphers or deciphers through the slot-0 session; false after message 184 on a card error.
bool cp_cipher(bool encrypt, const CBuffer& in, CBuffer& out) {
  try {
    CCryptoSession* session = GetSlotCryptoSession(0);
    if (!session) throw CDravitException("No crypto session on slot 0");
    CCryptoKey key;
    GetClientPasswordKey(key);
    CKeyProfile profile(KeyPassClient, NoEnv);
    CK_MECHANISM mech = profile.Cipher();
    if (encrypt)
      session->Encrypt(mech, key, in, out);
    else
      session->Decrypt(mech, key, in, out);
    return true;
  } catch (const CDravitException&) {
    out.Wipe();
    ModelText::message(IDS_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return false;
  }
}

}  // namespace

bool CVpnClient::SetPassword(const std::string& text) {
  const std::string padded = text + "xx";
  CBuffer clear(padded.data(), padded.size());
  CBuffer enciphered;
  const bool ok = cp_cipher(true, clear, enciphered);
  clear.Wipe();
  if (ok) m_password = enciphered;
  return ok;
}

bool CVpnClient::GetDecryptedPassword(CBuffer& password) const {
  CBuffer clear;
  if (!cp_cipher(false, m_password, clear)) return false;
  // Six bytes always; a shorter text leaves the rest zero.
  password = CBuffer(nullptr, kCp_PasswordLength, 0);
  std::copy_n(clear.Data(), std::min(clear.Size(), kCp_PasswordLength), password.Data());
  clear.Wipe();
  return true;
}
