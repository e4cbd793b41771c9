#pragma once
// The two diagnostic displays of the classes computing phase, asked for by the keys held as the
// phase starts: Ctrl and Shift together the generated-classes list, Ctrl alone the system rules.
// The console's dialogs install the working displays; without them no key reads as held and
// nothing is shown. Free of Qt.
class CQuendalTasks;
class CVpnClassList;

class CClassDisplays {
 public:
  virtual ~CClassDisplays() = default;
  // Whether Ctrl and Shift are held down at this moment.
  virtual void GetDisplayKeys(bool& ctrl, bool& shift) { ctrl = shift = false; }
  // The system rules dialog over the registry, modal; returns once it is closed.
  virtual void ShowSystemRules(CVpnClassList* /*list*/) {}
  // The generated-classes list over the registry; returns once the operator answered: 1 to send,
  // 2 to cancel the run. By default the document host's (CDocumentHost::ShowClassList).
  virtual int ShowClassList(CQuendalTasks* tasks, CVpnClassList* list);
};

CClassDisplays& GetClassDisplays();
// Installs the displays (not owned); null restores the defaults.
void SetClassDisplays(CClassDisplays* displays);

// What the keys held now ask for.
struct ClassDisplayRequest {
  bool classList = false;    // Ctrl and Shift
  bool systemRules = false;  // Ctrl without Shift
};
ClassDisplayRequest ReadClassDisplayRequest();

