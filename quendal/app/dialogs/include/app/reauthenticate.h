#pragma once
// The logged-in operator proves again who they are before a sensitive action.
#include <string>

class QWidget;

// The PIN at the card's pad, or on an LKC4 card (no pad) the operator's password. A failure is
// journalled with the action's name and the workstation's address; true when proven.
bool ReauthenticateCurrentUser(QWidget* parent, const std::string& title, const std::string& action);
