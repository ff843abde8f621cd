// The order in which the runner brings its subsystems up before the first
// frame and takes them down after the last one, in every restart-loop pass.
#pragma once

// Before the game file is read: clock, tables, run-wide state. Always true.
bool InitSubsystems();
// The start-up steps, each with its console line. True when the game runs;
// false when start-up stopped (g_StartupFailed says whether that must end
// the process with exit code 1).
bool RunnerStartup();
// Registers every built-in family, printing its label first.
void InitBVLFunctions();
// The prepare steps after the data file is read; false stops start-up.
bool PrepareGame();
// Enters the running state (run state 1).
void Run_Start();
// After the main loop: input and sound stop.
void StopIOAndSound();
// Frees every subsystem's state, tolerating those that never started.
void ShutdownRunner();
// End of each pass: the run-wide texts and cached paths.
void Runner_PerPassReset();
// True while the debugger server waits for its first connection (the first
// room is then started by the debugger link).
bool Run_WaitingForDebugger();
// The debugger lets the waiting game run: the wait ends, and with
// enterFirstRoom the first room starts when the game has started.
void Run_EndDebuggerWait(bool enterFirstRoom);
