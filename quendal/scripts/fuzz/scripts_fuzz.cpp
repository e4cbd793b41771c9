// libFuzzer target: a configuration script read by the reader, the engine and the cross-checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ui/presenter.h"
#include "scripts/engine.h"
#include "scripts/reader.h"

namespace {

// Answers every question with its default and keeps nothing.
class SilentPresenter : public nbx::ui::Presenter {
 public:
  int messageBox(const nbx::ui::MessageRequest& r) override { return nbx::ui::defaultAnswer(r.style); }
  std::optional<std::string> prompt(const nbx::ui::PromptRequest&) override { return std::nullopt; }
  std::optional<std::string> chooseFile(const nbx::ui::FileRequest&) override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SilentPresenter presenter;
  static const bool installed = (nbx::ui::setPresenter(&presenter), true);
  (void)installed;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The script declares its side; the import expects the side the script names.
  SetExpectedConfigurationType(text.substr(0, 256).find("security_policy") != std::string_view::npos ? "security_policy"
                                                                                                     : "network");
  if (ReadConfigurationScriptText(text) == SCRIPT_S_OK) {
    SetApplyConfigurationType(text.substr(0, 256).find("security_policy") != std::string_view::npos ? "security_policy"
                                                                                                    : "network");
    ApplyDescriptors(1, true);
  }
  ClearRegistry(1, true);
  return 0;
}
