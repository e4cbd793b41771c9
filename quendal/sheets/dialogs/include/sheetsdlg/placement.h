#pragma once
// How a new-object dialog hands its new object to the view that opened it.
#include <functional>

class CXelObject;

// Puts the new object in the topology; non-zero when it did.
using NewObjectPlacement = std::function<int(CXelObject* object)>;
