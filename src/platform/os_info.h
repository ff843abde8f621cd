// What the operating system tells about the player: the language and
// country of the locale environment, and whether a network is up.
#pragma once

// The language of the first set one of LC_ALL, LC_MESSAGES and LANG
// ("da_DK.UTF-8" gives "da"), spelled as the first code the language table
// gives for that language's identifier ("hsb" and "dsb" share one: "dsb").
// "en" for C, POSIX or no setting; "--" for a language outside the table.
// A static text.
const char* OS_GetLanguage();
// The territory of the same setting ("DK"), upper case; the empty text when
// it has none. A new MemAlloc'd text the caller frees.
char* OS_GetRegion();
// True when an interface other than loopback is up and running and holds an
// IPv4 or IPv6 address.
bool OS_IsNetworkConnected();
