// The interaction family: dialogs, file-name dialogs, the keyboard and
// mouse rows, the high-score rows, the legacy joystick names and the legacy
// names that do little or nothing.
#pragma once

// Adds every row of the family in its order.
void Function_Interaction_Register();
// The start-up's open dialog when no game file was given: the chosen file
// (MemAlloc'd), or null when cancelled or not an existing file.
char* Dialog_ChooseGameFile();
// Installs the family's registrar and the start-up's open dialog.
void Dialog_InstallRunnerWiring();
