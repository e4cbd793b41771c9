#pragma once
// What every object sheet that runs without blocking the console shares: it is the object's open
// window; OK presses Apply and closes only when the apply succeeded; Cancel and the close box delete
// the sheet (values applied before stay); the system menu offers minimise and restore.
#include "app/resizable.h"
#include "model/xelobject.h"
#include "platform/ui/presenter.h"
#include "platform/ui/property_sheet.h"

template <class Base>
class CModelessObjectSheet : public Base, public CObjectPropertySheet {
 public:
  template <class... Args>
  explicit CModelessObjectSheet(CVpnObject* object, Args&&... args)
      : Base(std::forward<Args>(args)...), m_object(object) {}
  ~CModelessObjectSheet() override {
    if (m_object && m_object->GetPropertySheet() == this) m_object->SetPropertySheet(nullptr);
  }

  // Creates and shows the sheet as the object's window.
  bool Open() {
    if (!this->Create(nullptr)) return false;
    this->setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    this->show();
    m_object->SetPropertySheet(this);
    return true;
  }

  void Restore() override {
    this->showNormal();
    this->raise();
    this->activateWindow();
    this->setFocus(Qt::ActiveWindowFocusReason);
  }
  void Refresh() override { this->UpdateData(false); }

  bool OnCommand(int id, int code) override {
    if (code == nbx::ui::kBnClicked && id == nbx::ui::kIdOk) {
      m_applied = 0;
      this->PressButton(nbx::ui::kIdApplyNow);
      if (m_applied) this->EndDialog(nbx::ui::kIdOk);
      return true;
    }
    return Base::OnCommand(id, code);
  }
  void PostNcDestroy() override { this->deleteLater(); }

  CVpnObject* GetObject() const { return m_object; }
  int m_applied = 0;

 protected:
  CVpnObject* m_object;
};
