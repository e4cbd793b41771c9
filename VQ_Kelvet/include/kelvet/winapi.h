#pragma once
// platform/win for the layer's headers: the PKCS#11 header defines TRUE and FALSE as macros, which
// would break the window API's constants when it comes first.
#pragma push_macro("TRUE")
#pragma push_macro("FALSE")
#undef TRUE
#undef FALSE
#include "platform/win/win.h"
#pragma pop_macro("TRUE")
#pragma pop_macro("FALSE")
