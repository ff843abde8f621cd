// The identifier of this machine, for data that only this machine may read
// back (secure map files).
#pragma once

// A new MemAlloc'd text (the caller frees it): the first line of the machine
// identifier file (/etc/machine-id) without surrounding blanks, or a copy of
// "NOT SUPPORTED" when it cannot be read or is empty.
char* GetMachineId();
// The file read by GetMachineId (tests point it elsewhere); null restores
// /etc/machine-id.
void MachineId_SetSourcePath(const char* path);
