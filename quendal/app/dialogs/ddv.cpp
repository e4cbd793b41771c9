/*
 * When saving, trims the caller's text in place, then warns and fails the exchange if nothing is
 * left.
 */
#include "app/ddv.h"

#include "app/helpers.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"

void DDV_NonEmptyText(nbx::ui::DataExchange& dx, std::string& text, unsigned id, int help) {
  if (!dx.m_bSaveAndValidate) return;
  text = nbx::text::trim(text);
  if (!text.empty()) return;
  MessageBoxId(id, nbx::ui::kMbIconWarning, help);
  dx.Fail();
}
