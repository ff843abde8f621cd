/*
 * Defines the shared request table and flag, both zero until set.
 */
#include "base/http_start.h"

HttpStartServices g_HttpStart;
uint8_t Http_Used;
