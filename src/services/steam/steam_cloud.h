// The player's Steam cloud files: write, read, delete, query and share.
// Each operation needs the remote storage interface and gives 0 (or no text)
// without it. Results are logged on the console. Main thread only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Start-up and end of the run: the share handlers still pending go with it.
void Steam_RemoteStorage_Init();
void Steam_RemoteStorage_Shutdown();

// A local file: the save area's when it exists there, else the game
// folder's; "" when neither has it.
std::string Steam_FindLocalFile(const char* name);

// FileForget, then FileWrite of at most the text's length (0 when negative);
// 1 when written (the file then syncs to every platform).
double Steam_FileWrite(const char* name, const char* data, int32_t size);
// The local file (save area first, then the game folder) written whole.
double Steam_FileWriteFile(const char* cloudName, const char* localName);
// The file's content, or nothing when missing, empty or read short.
std::optional<std::string> Steam_FileRead(const char* name);
double Steam_FileDelete(const char* name);
double Steam_FileExists(const char* name);
double Steam_FilePersisted(const char* name);
double Steam_FileSize(const char* name);
double Steam_GetQuotaTotal();
double Steam_GetQuotaFree();
double Steam_IsCloudEnabledForAccount();
double Steam_IsCloudEnabledForApp();
// Starts a share of an existing file (the player must be logged on).
double Steam_FileShare(const char* name);
// Shares the file (and the preview, unless ""), then publishes them as one
// workshop item once every share succeeded; 1 when the shares started. One
// publish at a time; a failed share or publish is only logged.
double Steam_PublishWorkshopFile(const char* file, const char* preview, const char* title, const char* description);
