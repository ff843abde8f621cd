// How a run ends: the process exit codes, the stop signals (SIGINT and
// SIGTERM) and the lines that tell a user on standard error why no game ran.
#pragma once

// The runner's exit codes; the README's table lists them.
enum RunnerExitCode : int {
  kExitGameEnded = 0,     // the game ended, the window closed or a stop signal arrived
  kExitGameFailed = 1,    // a fatal game error, or no game could be started
  kExitHeadlessCrash = 3  // with -headless: the process crashed (crash report on stdout)
};

// Installs the SIGINT and SIGTERM handlers. Called first thing in the
// process, before any library installs its own: a signal received at any
// time from then on ends the run.
void Runner_InstallStopSignals();
// True once a stop signal arrived (one load; safe in hot loops).
bool Runner_StopRequested();

// One line on standard error saying why `path` cannot be played ("no such
// file", "is a folder", "is empty", ...), or, for a null or empty path, the
// usage and where the README explains running a game.
void Runner_ExplainMissingGame(const char* path);
