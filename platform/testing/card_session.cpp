/*
 * Creates tokens in a temporary home, starts the PKCS context and the crypto service on them, and
 * tears this down in reverse order; the destructor calls close(), so a failed open() needs no
 * cleanup by the caller.
 */
#include "platform/testing/card_session.h"

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"

namespace nbx::test {

CardSession::CardSession(bool onTmpfs) : home(onTmpfs) {}

CardSession::~CardSession() { close(); }

bool CardSession::open(const std::string& module, const std::vector<std::string>& labels,
                       const std::string& userPin, bool withSession) {
  setCardModule(module);
  for (const std::string& label : labels) {
    tokens.push_back(makeToken(label, userPin));
    if (tokens.back().label.empty()) return false;
  }
  if (!CPkcsContext::CreateInstance()) return false;
  // Set before the service opens, so that if that step fails close() still deletes the context.
  opened_ = true;
  if (!CCryptoService::Open()) return false;
  if (withSession) session = std::make_unique<CCryptoSession>(0);
  return true;
}

void CardSession::close() {
  session.reset();
  if (!opened_) return;
  opened_ = false;
  CCryptoService::Close();
  CPkcsContext::DeleteInstance();
}

std::vector<std::string> CardSession::messageTexts() const {
  std::vector<std::string> out;
  for (const auto& m : ui.messages()) out.push_back(m.text);
  return out;
}

}  // namespace nbx::test
