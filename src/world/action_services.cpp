/*
 * Static storage leaves each entry of this shared table null until one is installed.
 */
#include "world/action_services.h"

ActionServices g_ActionServices;
