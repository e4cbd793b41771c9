#pragma once
// The "Shared Memory display" for those outside the registration dialogs.

class CViewTrapEntries;

// Command 33242 (Ctrl+Alt+T): brings the open display forward and refreshes it, or opens one.
CViewTrapEntries* ShowTrapEntriesDisplay();
