#pragma once
// A second library that raises and catches the report exception, for tests across libraries.
#include <string>

// Raises a record with the exception destination and catches it here; returns the caught record.
std::string PeerCatch(const char* scope, const char* text);
// Raises a record with the exception destination and lets it leave the library.
void PeerRaise(const char* scope, const char* text);
// An address inside this library.
const void* PeerAddress();
