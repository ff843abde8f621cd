// The variable_* built-ins: global and instance variables read, written,
// tested and listed by name.
#pragma once

// Registers the seven variable_* built-ins in their order (called by the
// miscellaneous family's registrar, between alarm_get and the clipboard).
void InitVariableFunctions();
