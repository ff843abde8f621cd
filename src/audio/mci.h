// The media command layer: text commands ("open ... type T alias A",
// "play A", "status A mode", ...) sent to devices by alias, with a reply
// text. Devices are made by the factory of their type: "mpegvideo" plays MP3
// files (mci_mpeg.cpp); no "cdaudio" device exists, so every command to it
// fails and leaves the reply as it was. Tests install their own factories and
// an observer that sees every command sent. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Error codes (0 is success).
constexpr int kMciErrorNone = 0;
constexpr int kMciErrorUnrecognisedCommand = 261;
constexpr int kMciErrorInvalidDevice = 263;
constexpr int kMciErrorCannotOpenFile = 275;
constexpr int kMciErrorBadArgument = 274;
constexpr int kMciErrorDeviceNotFound = 266;
constexpr int kMciErrorDuplicateAlias = 289;
constexpr int kMciErrorMissingParameter = 273;
constexpr int kMciErrorDeviceFailed = 278;

// A parsed command: words[0] the verb, words[1] the alias, then the rest
// (quotes removed). Words keep their spelling; comparisons ignore case.
struct MciCommand {
  std::vector<std::string> words;
  bool Has(size_t at, const char* word) const;  // words[at] equals word, ignoring case
};

class MciDevice {
 public:
  virtual ~MciDevice() = default;
  // Runs one command addressed to this device (never open or close); writes
  // the reply on success and returns 0, else an error code.
  virtual int Command(const MciCommand& command, std::string* reply) = 0;
};

// Makes a device of a type for an opened element (a file path, or the type's
// own name for a device without a file); sets *error and returns null when
// it cannot.
using MciDeviceFactory = std::function<std::unique_ptr<MciDevice>(const std::string& element, int* error)>;

// Sends one command; the reply (cut to replySize - 1 characters) is written
// only on success. Returns 0 or an error code.
int Mci_SendString(const char* command, char* reply, uint32_t replySize);
// The error's text; false (and "Unknown error") for a code it does not know.
bool Mci_GetErrorString(int error, char* text, uint32_t size);

// Installs (or with null removes) the factory of a device type.
void Mci_SetDeviceType(const char* type, MciDeviceFactory factory);
// Sees every command text before it runs; null removes it.
void Mci_SetObserver(std::function<void(const char* command)> observer);
// Closes every open device (end of the run).
void Mci_CloseAll();
// Installs the built-in device types (mpegvideo).
void Mci_InstallDefaultDevices();
