// The miscellaneous built-in family (alarms, events by hand, game speed,
// debug output and commands, variables by name), registered after "Misc..".
#pragma once

void InitMiscFunctions();
// show_debug_message's output: the text on the debug console, in parts of
// 1023 characters past 1024, and to the remote debugger where it listens.
void Debug_PrintMessage(const char* text);
// debug_event's command words (only the given leading characters compared).
void Debug_RunCommand(const char* text);
