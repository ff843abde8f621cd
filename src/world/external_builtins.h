// The external_* built-ins: game code binds functions of a shared library
// and calls them by id (front ends of vm/dll_calls). Registered by the
// miscellaneous family while Steam mode is off.
#pragma once

void InitExternalFunctions();
