// IniFile: ini text parsed whole into sections of key/value texts, edited in
// memory and written back whole when something changed. Used for options.ini
// and the ini built-ins. Lookups are exact and case-sensitive.
#pragma once
#include <cstdint>

struct IniKey {
  IniKey* next;
  char* key;    // MemAlloc texts
  char* value;
};

struct IniSection {
  IniSection* next;
  IniKey* keys;  // newest first
  char* name;
};

class IniFile {
 public:
  // Reads `path` from the save area when it is there, else from the game
  // folder, and parses it; a missing file gives an empty ini file. The file
  // is read whatever `load` says. A null path makes an ini file that is
  // never written to disk.
  IniFile(const char* path, bool load);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Parses `text` as if it had been read from the file.
  void ParseText(const char* text);

  IniSection* FindSection(const char* name) const;
  IniKey* FindKey(const char* section, const char* key) const;
  // The stored value, or `defaultValue` when the key is absent.
  const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
  // The value as a decimal integer (leading blanks, a sign, digits up to the
  // first other character; 0 when there are none), or the default.
  int32_t ReadInt(const char* section, const char* key, int32_t defaultValue) const;
  // Stores a copy of `value` (empty for null), making the section and key
  // when needed. Section "SYSTEM_COMMAND" is a command channel: key
  // "INI_FILE_FLUSH" with value "NOW" writes the file at once.
  bool WriteString(const char* section, const char* key, const char* value);
  bool DeleteKey(const char* section, const char* key);
  bool DeleteSection(const char* name);
  // The whole text in a new MemAlloc block (the caller frees it); when
  // modified and there is a path, also writes it to the save area.
  char* Write();

  char* path = nullptr;
  uint32_t size = 0;              // bytes of the text being parsed
  IniSection* sections = nullptr;  // newest first
  char* text = nullptr;           // the raw bytes while parsing
  uint32_t position = 0;
  int32_t line = 0;
  bool modified = false;

 private:
  void parse();
  bool skipBlanks();
  void parseSection(IniSection** current);
  void parseEntry(IniSection* current);
  IniSection* addSection(const char* name, uint32_t length);
};
