#pragma once
// The new Halvex device dialog: the port configuration editor on a fresh configuration; "Create"
// checks it against the document, builds the device, binds it to the card slot holding its base
// keys, hands it to the placement (which puts it in the topology) and journals it.
#include <cstdint>
#include <functional>
#include <memory>

#include "model/osmaldevice.h"
#include "platform/ui/dialog.h"

class CXelObject;
class COsmalConfDialog;

class COsmalNewDialog : public nbx::ui::Dialog {
 public:
  // Puts the new device in the topology; non-zero when it did.
  using Placement = std::function<int(CXelObject* object)>;
  explicit COsmalNewDialog(Placement placement, QWidget* parent = nullptr);
  ~COsmalNewDialog() override;

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  COsmalConfDialog* GetConfDialog() const { return m_confDialog.get(); }
  COsmalConf& GetConf() { return m_conf; }

 private:
  Placement m_placement;
  COsmalConf m_conf;
  std::unique_ptr<COsmalConfDialog> m_confDialog;
};
