#pragma once
// The checks over the whole configuration: whether it may run in the "Full IPsec DR" mode, and the
// consistency of the systems' Kd and Ka key names.
#include "platform/win/win.h"

// TRUE when `on` is 0 or the configuration allows the mode; else FALSE after the first refusal,
// worded for a configuration check (`wording` 1) or for the mode's activation (0).
nbx::win::BOOL CheckFullIpsecDrMode(int on, int wording);
// Withdraws the systems' key names from the reusable-name lists; the number of names withdrawn.
int ReserveUsedKeyNames();
// Regenerates the keys of systems whose key names collide with those of a system of another name,
// copying them to the systems of the same name; the number of key records regenerated or copied.
int RenewCollidingSystemKeys();
