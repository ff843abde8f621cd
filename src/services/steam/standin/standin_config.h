// The stand-in client library's settings, read from a JSON file: what each
// interface answers, and when the callbacks it posts are delivered. One
// section (and one reader) per interface; the later services add theirs.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct StandinOverlayEvent {
  int run;      // delivered in this SteamAPI_RunCallbacks call (from 1)
  bool active;  // the overlay opened (true) or closed
};

struct StandinConfig {
  bool initSafe = true;     // SteamAPI_InitSafe's result
  std::string logPath;      // every interface call is appended here; "" none
  std::string markerPath;   // written when the runner loads the library; "" none
  std::string warning;      // handed to the warning hook at the first run; "" none

  struct User {
    bool loggedOn = true;
    uint64_t steamId = 0;
  } user;

  struct Friends {
    std::string persona;
    std::map<uint64_t, std::string> names;  // friends whose names are known
    std::set<uint64_t> toFetch;             // names that must first be fetched
    std::vector<StandinOverlayEvent> overlay;
  } friends;

  struct Utils {
    uint32_t appId = 0;
    bool overlayEnabled = true;
  } utils;

  struct Apps {
    std::string language;
    std::string available;
  } apps;

  // Per callback id: the runs a posted callback or call result waits, and
  // whether a call result arrives with its I/O failure flag set.
  struct Callbacks {
    std::map<int32_t, int> delays;
    std::set<int32_t> ioFailures;
  } callbacks;
};

// Reads the file into *config (defaults for what it leaves out). False with
// the reason in *error when the file cannot be read or holds the wrong kinds.
bool Standin_ReadConfig(const std::string& path, StandinConfig* config, std::string* error);
