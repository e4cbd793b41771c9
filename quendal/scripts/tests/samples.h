#pragma once
// Registries holding one command of every kind each script writes, built with the parameter
// setters as the export builds them, then ordered by the engine's checks.
#include <string>

// Network side list 25 of registry 1; FALSE when the check refused it.
bool BuildNetworkSample();
// Security side list 26 of registry 1.
bool BuildSecuritySample();
// Writes the side list of a built sample through a writer of that kind; FALSE on a failure.
bool WriteSample(bool network, const std::string& path);
std::string ReadBytes(const std::string& path);
std::string FixturePath(const std::string& name);
