// Registration of the ds_* built-ins and the switch between the checked and
// unchecked grid accessors.
#pragma once

// Adds every ds_* built-in of this library with Function_Add (the checked
// ds_grid_get and ds_grid_set).
void Ds_RegisterBuiltins();
// Installs the checked (true) or unchecked accessor pair of ds_grid_get and
// ds_grid_set; the runner core's release-mode switch calls it.
void DsGrid_SelectAccessors(bool checked);
// The state last selected (true at start).
bool DsGrid_CheckedAccessors();
