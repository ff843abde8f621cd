// The media command layer: a parser of the command texts, the table of open
// devices by alias, and the factories of the device types.
#include "audio/mci.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// The table owns each device through this entry, so erasing the entry destroys the device. The
// alias keeps the spelling it was opened with; lookups ignore case.
struct OpenDevice {
  std::string alias;
  std::unique_ptr<MciDevice> device;
};

// Keys are lower-case type names: registering, removing and looking up all pass through lower()
// first. The function-local static is built on first use, so a registration made during static
// initialisation still finds a constructed map.
std::map<std::string, MciDeviceFactory>& factories() {
  static std::map<std::string, MciDeviceFactory> table;
  return table;
}
std::vector<OpenDevice>& openDevices() {
  static std::vector<OpenDevice> devices;
  return devices;
}
std::function<void(const char*)> s_observer;

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string lower(std::string text) {
  for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Words split at blanks; a word in double quotes keeps its blanks.
std::vector<std::string> splitWords(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    std::string word;
    // A quote counts only at the start of a word. The text open "my song.mp3" alias m gives four
    // words, the second being my song.mp3 without its quotes. An unclosed quote runs to the end of
    // the text, and "" gives an empty word.
    if (*p == '"') {
      ++p;
      while (*p != '\0' && *p != '"') word += *p++;
      if (*p == '"') ++p;
    } else {
      while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') word += *p++;
    }
    words.push_back(word);
  }
  return words;
}

// The iterator is valid only until the table next changes.
std::vector<OpenDevice>::iterator findAlias(const std::string& alias) {
  auto& devices = openDevices();
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    if (strcasecmp(it->alias.c_str(), alias.c_str()) == 0) return it;
  }
  return devices.end();
}

// "open ELEMENT [type T] [alias A] [shareable] [wait]": without a type the
// element names the device type and is its alias too.
int openCommand(const MciCommand& c) {
  if (c.words.size() < 2) return kMciErrorMissingParameter;
  std::string element = c.words[1];
  std::string type, alias;
  for (size_t i = 2; i < c.words.size(); ++i) {
    // The value is consumed with its keyword, so an alias named wait is not mistaken for an
    // option. A trailing "type" or "alias" with no value falls through to the last branch and is
    // refused as a bad argument.
    if (c.Has(i, "type") && i + 1 < c.words.size()) {
      type = c.words[++i];
    } else if (c.Has(i, "alias") && i + 1 < c.words.size()) {
      alias = c.words[++i];
    } else if (!c.Has(i, "shareable") && !c.Has(i, "wait") && !c.Has(i, "notify")) {
      return kMciErrorBadArgument;
    }
  }
  if (type.empty()) type = element;
  if (alias.empty()) alias = element;
  auto found = factories().find(lower(type));
  if (found == factories().end() || !found->second) return kMciErrorDeviceNotFound;
  // Tested before the factory runs, so a duplicate alias never creates a device.
  if (findAlias(alias) != openDevices().end()) return kMciErrorDuplicateAlias;
  // Preset in case the factory returns null without setting a code. The test below also turns a
  // null device with kMciErrorNone into a failure, so open cannot report success without a device.
  int error = kMciErrorDeviceFailed;
  std::unique_ptr<MciDevice> device = found->second(element, &error);
  if (device == nullptr) return error != kMciErrorNone ? error : kMciErrorDeviceFailed;
  openDevices().push_back(OpenDevice{alias, std::move(device)});
  return kMciErrorNone;
}

int closeCommand(const MciCommand& c) {
  if (c.words.size() < 2) return kMciErrorMissingParameter;
  // "all" is taken as the keyword before any alias lookup, so a device with that alias cannot be
  // closed alone.
  if (c.Has(1, "all")) {
    openDevices().clear();
    return kMciErrorNone;
  }
  auto it = findAlias(c.words[1]);
  if (it == openDevices().end()) return kMciErrorInvalidDevice;
  // Moved out first: a device's destructor may take a while (it joins its
  // feeder), and the table stays consistent meanwhile.
  std::unique_ptr<MciDevice> device = std::move(it->device);
  openDevices().erase(it);
  device.reset();
  return kMciErrorNone;
}

struct ErrorText {
  int code;
  const char* text;
};
const ErrorText kErrorTexts[] = {
    {kMciErrorNone, "The specified command was carried out."},
    {kMciErrorUnrecognisedCommand, "The driver cannot recognize the specified command."},
    {kMciErrorInvalidDevice, "The specified device is not open or is not recognized by MCI."},
    {kMciErrorDeviceNotFound, "The specified device cannot be found on this machine."},
    {kMciErrorMissingParameter, "The specified command requires a parameter."},
    {kMciErrorBadArgument, "The specified command has an unknown or misplaced parameter."},
    {kMciErrorCannotOpenFile, "The specified file cannot be opened or read."},
    {kMciErrorDeviceFailed, "The device failed to carry out the command."},
    {kMciErrorDuplicateAlias, "The specified alias is already in use."},
};

}  // namespace

// An index past the end answers false, so callers may probe optional words without checking the
// count.
bool MciCommand::Has(size_t at, const char* word) const { return at < words.size() && equalsNoCase(words[at], word); }

// The observer sees every non-null command before it is parsed, including ones that then fail.
// Open and close are handled here; other verbs go to the device whose alias is the second word.
int Mci_SendString(const char* command, char* reply, uint32_t replySize) {
  if (command == nullptr) return kMciErrorMissingParameter;
  if (s_observer) s_observer(command);
  MciCommand c;
  c.words = splitWords(command);
  if (c.words.empty()) return kMciErrorUnrecognisedCommand;
  std::string answer;
  int error;
  if (c.Has(0, "open")) {
    error = openCommand(c);
  } else if (c.Has(0, "close")) {
    error = closeCommand(c);
  } else if (c.words.size() < 2) {
    error = kMciErrorMissingParameter;
  } else {
    auto it = findAlias(c.words[1]);
    error = it == openDevices().end() ? kMciErrorInvalidDevice : it->device->Command(c, &answer);
  }
  if (error == kMciErrorNone && reply != nullptr && replySize > 0) {
    // A long answer is cut without an error: with replySize 4, "playing" becomes "pla" and the
    // terminator. On failure the reply buffer is left untouched.
    size_t n = answer.size() < replySize - 1 ? answer.size() : replySize - 1;
    std::memcpy(reply, answer.data(), n);
    reply[n] = '\0';
  }
  return error;
}

// An unknown code still writes "Unknown error" but answers false. With a null text it only tells
// whether the code is known.
bool Mci_GetErrorString(int error, char* text, uint32_t size) {
  const char* found = nullptr;
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == error) found = e.text;
  }
  if (text != nullptr && size > 0) std::snprintf(text, size, "%s", found != nullptr ? found : "Unknown error");
  return found != nullptr;
}

// Replacing or removing a type affects later opens only; devices already open stay in the table.
void Mci_SetDeviceType(const char* type, MciDeviceFactory factory) {
  if (type == nullptr) return;
  if (factory) {
    factories()[lower(type)] = std::move(factory);
  } else {
    factories().erase(lower(type));
  }
}

// An empty function turns observing off.
void Mci_SetObserver(std::function<void(const char* command)> observer) { s_observer = std::move(observer); }

void Mci_CloseAll() {
  // The list is moved out first, so the table is already empty while the device destructors run.
  // Registered types remain, and devices can be opened again afterwards.
  std::vector<OpenDevice> devices = std::move(openDevices());
  openDevices().clear();
  devices.clear();
}
