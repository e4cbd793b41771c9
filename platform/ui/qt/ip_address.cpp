/*
 * Edits an IPv4 address in a row of line edits, one number each, the first holding the highest
 * byte. The address lives only in the fields' text and is put together from there on each read.
 * Typing and key presses move the focus between the fields. The setters write the fields while
 * setting_ is raised, so the callback hears of the whole write once, with false, and not field by
 * field with true.
 */
#include "platform/ui/ip_address.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "platform/ui/dialog.h"

namespace nbx::ui {

IpAddressCtrl::IpAddressCtrl(QWidget* parent) : QWidget(parent) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) box->addWidget(new QLabel(".", this));
    auto* e = new QLineEdit(this);
    e->setObjectName(QString("field%1").arg(i));
    e->setMaxLength(3);
    e->setAlignment(Qt::AlignCenter);
    // The range reaches 999 so that a number such as 300 can be typed at all and then be cut to
    // 255 below.
    e->setValidator(new QIntValidator(0, 999, e));
    e->installEventFilter(this);
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (setting_ == 0 && changed) changed(true);
    });
    connect(e, &QLineEdit::textEdited, this, [this, e, i](const QString& t) {
      // A number above 255 becomes 255; a third digit moves on to the next field.
      if (t.toUInt() > 255) e->setText("255");
      // The size is that of the typed text: 300 is replaced by 255 and still moves on.
      if (t.size() == 3 && i + 1 < fields_.size()) SetFieldFocus(static_cast<int>(i + 1));
    });
    box->addWidget(e, 1);
    fields_[i] = e;
  }
  setFocusProxy(fields_[0]);
  // A plain QWidget has NoFocus, and takeMnemonic() in layout.cpp would then pass over this
  // control when it looks for a label's buddy.
  setFocusPolicy(Qt::StrongFocus);
}

// 0xC0A80001 fills the fields with 192, 168, 0 and 1. A blank control has an empty text, so even
// address 0 counts as a change there.
void IpAddressCtrl::SetAddress(std::uint32_t address) {
  const std::string before = text();
  ++setting_;
  for (size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->setText(QString::number((address >> (8 * (3 - i))) & 0xFFu));
  --setting_;
  if (changed && text() != before) changed(false);
}

// Returns how many fields are filled; a blank one adds 0. With 10 in the first field and 1 in the
// last, the address is 0x0A000001 and the result 2.
int IpAddressCtrl::GetAddress(std::uint32_t& address) const {
  address = 0;
  int filled = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const QString t = fields_[i]->text();
    if (t.isEmpty()) continue;
    ++filled;
    address |= (static_cast<std::uint32_t>(std::min(t.toUInt(), 255u))) << (8 * (3 - i));
  }
  return filled;
}

bool IpAddressCtrl::IsBlank() const {
  for (QLineEdit* e : fields_)
    if (!e->text().isEmpty()) return false;
  return true;
}

void IpAddressCtrl::ClearAddress() {
  const bool wasBlank = IsBlank();
  ++setting_;
  for (QLineEdit* e : fields_) e->clear();
  --setting_;
  if (changed && !wasBlank) changed(false);
}

void IpAddressCtrl::SetFieldFocus(int index) {
  if (index < 0 || index > 3) return;
  fields_[static_cast<size_t>(index)]->setFocus(Qt::OtherFocusReason);
  fields_[static_cast<size_t>(index)]->selectAll();
}

std::string IpAddressCtrl::text() const {
  if (IsBlank()) return {};
  std::uint32_t a = 0;
  GetAddress(a);
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF) +
         '.' + std::to_string(a & 0xFF);
}

void IpAddressCtrl::setText(const std::string& text) {
  const QStringList parts = QString::fromStdString(text).trimmed().split('.');
  std::uint32_t a = 0;
  bool ok = parts.size() == 4;
  for (int i = 0; ok && i < 4; ++i) {
    const unsigned v = parts[i].toUInt(&ok);
    ok = ok && v <= 255;
    a = (a << 8) | v;
  }
  if (ok)
    SetAddress(a);
  else
    ClearAddress();
}

bool IpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (watched != fields_[i]) continue;
      QLineEdit* e = fields_[i];
      const bool last = i + 1 == fields_.size();
      // A dot moves on to the next field; Backspace at the start of a field back to the one before.
      if ((k->key() == Qt::Key_Period || k->text() == ".") && k->modifiers() == Qt::NoModifier) {
        if (!last && !e->text().isEmpty()) SetFieldFocus(static_cast<int>(i + 1));
        // The dot is swallowed even where the focus stays, in the last field or an empty one.
        return true;
      }
      if (k->key() == Qt::Key_Backspace && i > 0 && e->cursorPosition() == 0 && !e->hasSelectedText()) {
        fields_[i - 1]->setFocus(Qt::OtherFocusReason);
        fields_[i - 1]->end(false);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Does nothing when the id belongs to another kind of control. The count from GetAddress is
// dropped, so blank fields reach the member as 0.
void DDX_IPAddress(DataExchange& dx, int id, std::uint32_t& address) {
  auto* c = dynamic_cast<IpAddressCtrl*>(dx.PrepareCtrl(id));
  if (!c) return;
  if (dx.m_bSaveAndValidate)
    c->GetAddress(address);
  else
    c->SetAddress(address);
}

}  // namespace nbx::ui
