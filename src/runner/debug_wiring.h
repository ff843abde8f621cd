// The runner's side of the remote debugger link: the server's start after
// "VM Init", its once-a-frame service, tags and captured console text, the
// interpreter's breakpoint and stepping hooks, and the error pause.
#pragma once

// Called from Runner_InstallServices.
void Debugger_InstallRunnerWiring();
