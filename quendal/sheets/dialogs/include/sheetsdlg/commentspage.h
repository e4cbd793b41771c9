#pragma once
// The comments page of every object sheet: the object's comment in a multi-line edit.
#include <string>

#include "app/resizable.h"

class CVpnObjectPropertyPage_Comments : public _CScrollDialog {
 public:
  CVpnObjectPropertyPage_Comments();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  std::string m_comments;
};
