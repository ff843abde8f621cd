// Room changes, game start, game end and game change. Game code never acts
// directly: the commands set the room-change request (g_GameState's
// newRoomRequest) and the frame loop acts on it after the step.
#pragma once
#include <cstdint>

// Request codes besides room indices (0 and above).
constexpr int32_t kRequestNone = -1;
constexpr int32_t kRequestGameEnd = -100;
constexpr int32_t kRequestRestart = -200;
constexpr int32_t kRequestLoadGame = -300;
constexpr int32_t kRequestErrorEnd = -400;

// The commands of the room and game built-ins. GotoRoom reports
// "Unexisting room number: <n>" (fatal) and requests -400 for an index
// without a room; NextRoom/PreviousRoom past either end of the room order
// report their fatal texts the same way.
void Command_GotoRoom(int32_t room);
void Command_RestartRoom();
void Command_NextRoom();
void Command_PreviousRoom();
void Command_RestartGame();
void Run_RequestGameEnd();

// What the frame loop does for a room index and for -200.
void Run_SwitchRoom(int32_t room);
void Run_RestartGame();

// Called by Run_Start on the first start and by the restart.
void Run_GameStart();
// Called after the main loop and by the restart.
void Run_GameEnd();
// True between Run_GameStart and Run_GameEnd.
bool Run_GameStarted();
// Enters the first room of the room order (the game start, or the
// debugger letting a waiting game run).
void Run_EnterFirstRoom();

// The game change asked for by qbg_player_run: the game file to launch, the
// save folder it is to use and the file to come back to (null: none). The
// texts are copied. Refuses (false, nothing requested) a path holding a
// double quote, which the restarted command line could not carry.
bool GameChange_Request(const char* gameFile, const char* saveFolder, const char* returnFile);
bool GameChange_Requested();
// Forgets a request without acting on it.
void GameChange_Clear();

// Run by the restart loop after shutdown: replaces the command line for a
// requested game change, or for the return of a launched game to its -exit
// file, and sets the restart flag; otherwise nothing (the process ends).
void PrepareGameChange();
