#pragma once
// The console's strings that the document uses by name are named in app/resource.h (the model's own
// are in model/resource.h); the menu commands in app/commandids.h.
#include "app/commandids.h"
#include "app/resource.h"
