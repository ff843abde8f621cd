#include "base/ini_file.h"

#include <climits>
#include <cstring>
#include <string>

#include "base/file_reader.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"

namespace {

char* copyText(const char* text) { return CopyText(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0); }

bool equalText(const char* stored, const char* text, size_t length) {
  return std::strlen(stored) == length && std::memcmp(stored, text, length) == 0;
}

void freeKey(IniKey* key) {
  MemFree(key->key);
  MemFree(key->value);
  delete key;
}

void freeSection(IniSection* section) {
  for (IniKey* key = section->keys; key != nullptr;) {
    IniKey* next = key->next;
    freeKey(key);
    key = next;
  }
  MemFree(section->name);
  delete section;
}

IniKey* findKeyIn(IniSection* section, const char* key, size_t length) {
  for (IniKey* k = section->keys; k != nullptr; k = k->next)
    if (equalText(k->key, key, length)) return k;
  return nullptr;
}

// Sets `key` of `section` to the value text, adding the record at the front
// when the section has no such key.
void storeValue(IniSection* section, const char* key, size_t keyLength, const char* value, size_t valueLength) {
  IniKey* record = findKeyIn(section, key, keyLength);
  if (record == nullptr) {
    record = new IniKey{section->keys, CopyText(key, keyLength), nullptr};
    section->keys = record;
  }
  MemFree(record->value);
  record->value = CopyText(value, valueLength);
}

}  // namespace

IniFile::IniFile(const char* pathText, bool load) {
  (void)load;  // the file is read either way
  if (pathText == nullptr) return;
  path = copyText(pathText);
  const FileReader& files = FileReader_Get();
  uint32_t length = 0;
  uint8_t* bytes = files.saveFileExists(path) ? files.readSaveFile(path, &length) : files.readBundleFile(path, &length);
  if (bytes == nullptr) return;
  text = reinterpret_cast<char*>(bytes);
  size = length;
  parse();
}

IniFile::~IniFile() {
  for (IniSection* s = sections; s != nullptr;) {
    IniSection* next = s->next;
    freeSection(s);
    s = next;
  }
  MemFree(path);
  MemFree(text);
}

void IniFile::ParseText(const char* source) {
  if (source == nullptr) return;
  MemFree(text);
  const size_t length = std::strlen(source);
  text = CopyText(source, length);
  size = static_cast<uint32_t>(length);
  parse();
}

// Skips blanks, tabs, line ends and comments ("#" or ";" to the end of the
// line). Returns true when a line end was crossed.
bool IniFile::skipBlanks() {
  bool crossed = false;
  while (position < size) {
    const char c = text[position];
    if (c == '\n') {
      ++line;
      crossed = true;
      ++position;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++position;
    } else if (c == '#' || c == ';') {
      while (position < size && text[position] != '\n') ++position;
    } else {
      break;
    }
  }
  return crossed;
}

IniSection* IniFile::addSection(const char* name, uint32_t length) {
  for (IniSection* s = sections; s != nullptr; s = s->next)
    if (equalText(s->name, name, length)) return s;
  auto* section = new IniSection{sections, nullptr, CopyText(name, length)};
  sections = section;
  return section;
}

void IniFile::parseSection(IniSection** current) {
  const uint32_t start = ++position;  // past "["
  // The name ends at "]"; a line end also ends it so that a missing "]"
  // cannot swallow the rest of the file.
  while (position < size && text[position] != ']' && text[position] != '\n') ++position;
  *current = addSection(text + start, position - start);
  if (position < size && text[position] == ']') ++position;
}

void IniFile::parseEntry(IniSection* current) {
  const uint32_t start = position;
  while (position < size && text[position] != '=' && text[position] != '\n') ++position;
  if (position >= size || text[position] != '=') return;  // no "=" on the line: not an entry
  uint32_t keyEnd = position;
  while (keyEnd > start && std::strchr(" \t\r#;", text[keyEnd - 1]) != nullptr) --keyEnd;
  ++position;  // past "="
  if (skipBlanks() || position >= size) return;  // the value is not on the key's line: dropped
  const char first = text[position];
  uint32_t valueStart, valueEnd;
  if (first == '"' || first == '\'') {
    valueStart = ++position;
    while (position < size && text[position] != first) {
      if (text[position] == '\n') ++line;
      ++position;
    }
    valueEnd = position;
    while (position < size && text[position] != '\n') ++position;  // rest of the line
  } else {
    valueStart = position;
    while (position < size && std::strchr("#;\r\n", text[position]) == nullptr) ++position;
    valueEnd = position;
    while (valueEnd > valueStart && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\t')) --valueEnd;
  }
  if (keyEnd == start) return;
  storeValue(current, text + start, keyEnd - start, text + valueStart, valueEnd - valueStart);
}

// Parses `text` into the sections, then frees it. A section or key that is
// already present takes the new values rather than adding a second record:
// duplicates would swap places on every write and read back.
void IniFile::parse() {
  if (text != nullptr && size > 0) {
    position = 0;
    line = 1;
    if (size > 2 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
        static_cast<uint8_t>(text[2]) == 0xBF)
      position = 3;
    IniSection* current = nullptr;
    while (position < size) {
      if (current == nullptr) {
        // Anything before the first section is ignored.
        while (position < size && text[position] != '[') ++position;
        if (position >= size) break;
        parseSection(&current);
        continue;
      }
      skipBlanks();
      if (position >= size) break;
      if (text[position] == '[')
        parseSection(&current);
      else
        parseEntry(current);
    }
  }
  MemFree(text);
  text = nullptr;
  size = 0;
  position = 0;
}

IniSection* IniFile::FindSection(const char* name) const {
  if (name == nullptr) return nullptr;
  for (IniSection* s = sections; s != nullptr; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const {
  IniSection* s = FindSection(section);
  if (s == nullptr || key == nullptr) return nullptr;
  return findKeyIn(s, key, std::strlen(key));
}

const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const {
  const IniKey* k = FindKey(section, key);
  return k != nullptr ? k->value : defaultValue;
}

int32_t IniFile::ReadInt(const char* section, const char* key, int32_t defaultValue) const {
  const IniKey* k = FindKey(section, key);
  if (k == nullptr) return defaultValue;
  // The C library's text-to-integer rule, saturating instead of overflowing.
  const char* p = k->value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int32_t>(v);
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
  modified = true;
  if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (key != nullptr && value != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0)
      MemFree(Write());
    return true;
  }
  if (section == nullptr || key == nullptr) return false;
  IniSection* s = addSection(section, static_cast<uint32_t>(std::strlen(section)));
  const char* v = value != nullptr ? value : "";
  storeValue(s, key, std::strlen(key), v, std::strlen(v));
  return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  if (s == nullptr || key == nullptr) return false;
  for (IniKey** link = &s->keys; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->key, key) == 0) {
      IniKey* found = *link;
      *link = found->next;
      freeKey(found);
      modified = true;
      return true;
    }
  }
  return false;
}

bool IniFile::DeleteSection(const char* name) {
  if (name == nullptr) return false;
  for (IniSection** link = &sections; *link != nullptr; link = &(*link)->next) {
    if (std::strcmp((*link)->name, name) == 0) {
      IniSection* found = *link;
      *link = found->next;
      freeSection(found);
      modified = true;
      return true;
    }
  }
  return false;
}

char* IniFile::Write() {
  std::string out;
  for (const IniSection* s = sections; s != nullptr; s = s->next) {
    out += '[';
    out += s->name;
    out += "]\r\n";
    for (const IniKey* k = s->keys; k != nullptr; k = k->next) {
      // Double quotes, unless the value holds one and no single quote: a
      // double-quoted value holding '"' would read back cut.
      const char quote = (std::strchr(k->value, '"') != nullptr && std::strchr(k->value, '\'') == nullptr) ? '\'' : '"';
      out += k->key;
      out += '=';
      out += quote;
      out += k->value;
      out += quote;
      out += "\r\n";
    }
  }
  char* result = CopyText(out.data(), out.size());
  if (modified && path != nullptr) {
    // The writer makes the folders of the path it resolved: making those of
    // the raw name here would create folders outside the save area.
    FileReader_Get().writeSaveFile(path, result, static_cast<uint32_t>(out.size()));
    modified = false;
  }
  return result;
}
