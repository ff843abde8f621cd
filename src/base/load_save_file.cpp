/*
 * Gives callers stdio-like handles over files held whole in memory. Opening loads the bytes into a
 * growable buffer, and reads, writes and seeks then move that buffer's one position. A writable
 * handle carries a copy of its name, and closing it hands the complete buffer to the save area, so
 * changes last only if the handle is closed. Apart from the close, the calls on a handle use it
 * without a null check, so test the result of opening first.
 */
#include "base/load_save_file.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_sandbox.h"
#include "base/grow_block.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"

namespace {

// Sets only the buffer. The other fields must arrive as zero from the allocation, because closing
// a handle tests writable and writePath even when opening never set them.
LoadSaveFile* newHandle() {
  auto* file = static_cast<LoadSaveFile*>(QB_ALLOC(sizeof(LoadSaveFile)));
  file->buffer = new GrowBlock();
  return file;
}

// Characters that may take part in a number strtod reads (digits, signs,
// decimal point, exponents, hexadecimal digits and the words inf and nan).
bool numberChar(unsigned char c) { return std::isalnum(c) || c == '.' || c == '+' || c == '-'; }

}  // namespace

// A missing file opened with "r" gives null, while "r+" gives an empty handle that creates the
// file on close. With "w" alone the old contents are never loaded, so closing replaces them.
LoadSaveFile* LoadSaveFOpen_Open(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  const bool text = std::strchr(mode, 't') != nullptr;
  // Append has to load the old bytes too: closing writes the whole buffer, so without them the
  // file would shrink to the appended part.
  const bool read = std::strchr(mode, 'r') != nullptr || std::strchr(mode, 'a') != nullptr;
  const bool append = std::strchr(mode, 'a') != nullptr;
  const bool writable = std::strchr(mode, 'w') != nullptr || append || std::strchr(mode, '+') != nullptr;
  LoadSaveFile* file = nullptr;
  if (read) {
    uint32_t size = 0;
    uint8_t* data = LoadSave_ReadBundleFile(name, &size);
    if (data == nullptr) data = LoadSave_ReadSaveFile(name, &size);
    if (data != nullptr) {
      file = newHandle();
      file->buffer->Assign(data, size);
      if (text && size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) file->buffer->SetPosition(3);
      MemFree(data);
    }
  }
  if (writable) {
    if (file != nullptr && append) {
      // Offset 0 from the end puts the position at the size, so writes follow the loaded bytes.
      // This also overrides the skip past a byte-order mark.
      LoadSaveFOpen_Seek(file, 0, 2);
    } else if (file == nullptr) {
      file = newHandle();
    }
    // The handle keeps its own copy, as the name is needed again at close.
    file->writePath = CopyText(name, std::strlen(name));
    file->writable = 1;
  }
  if (file != nullptr) file->textFlag = text ? 1 : 0;
  return file;
}

LoadSaveFile* LoadSaveFOpen_OpenMemory(const void* data, uint32_t length) {
  LoadSaveFile* file = newHandle();
  file->buffer->Assign(data, length);
  return file;
}

void LoadSaveFOpen_Close(LoadSaveFile* file) {
  if (file == nullptr) return;
  // The write-back must come before the frees below, which release both the name and the bytes it
  // uses.
  if (file->writable && file->writePath != nullptr) {
    LoadSave_WriteSaveFile(file->writePath, file->buffer->Data(), file->buffer->Size());
  }
  MemFree(file->writePath);
  delete file->buffer;
  MemFree(file);
}

// The product is formed in 64 bits and capped, so a large size times count cannot wrap round to a
// small request.
uint32_t LoadSaveFOpen_Read(void* out, uint32_t size, uint32_t count, LoadSaveFile* file) {
  uint64_t want = static_cast<uint64_t>(size) * count;
  if (want > 0xFFFFFFFFu) want = 0xFFFFFFFFu;
  return file->buffer->Read(out, static_cast<uint32_t>(want));
}

// Returns bytes, not items as fwrite does: size 4 and count 3 give 12. A product above 32 bits is
// refused whole rather than capped, so no partial data is stored.
uint32_t LoadSaveFOpen_Write(const void* data, uint32_t size, uint32_t count, LoadSaveFile* file) {
  uint64_t want = static_cast<uint64_t>(size) * count;
  if (want > 0xFFFFFFFFu) return 0;
  return file->buffer->Write(data, static_cast<uint32_t>(want)) ? static_cast<uint32_t>(want) : 0;
}

// The end value 0xFF is also a valid byte, so callers must test for the end of the file before the
// call to tell them apart.
int LoadSaveFOpen_GetC(LoadSaveFile* file) {
  GrowBlock* b = file->buffer;
  uint32_t pos = b->Position();
  int c = pos < b->Size() ? b->Data()[pos] : 0xFF;
  if (pos < 0xFFFFFFFFu) b->SetPosition(pos + 1);
  return c;
}

int LoadSaveFOpen_ReadNumber(LoadSaveFile* file, double* out) {
  *out = 0.0;
  GrowBlock* b = file->buffer;
  uint32_t pos = b->Position();
  const uint8_t* data = b->Data();
  while (pos < b->Size() && std::isspace(data[pos])) ++pos;
  // Skipped white space stays consumed even when no number follows, and it is not part of the
  // returned count.
  b->SetPosition(pos);
  if (pos >= b->Size()) return 0;
  // The buffer has no terminating zero: copy the candidate characters out.
  uint32_t end = pos;
  while (end < b->Size() && numberChar(data[end])) ++end;
  // The run may be longer than the number. For "12-3" all four characters are copied, strtod stops
  // at the minus, 2 is returned and the position rests on the minus.
  std::string text(reinterpret_cast<const char*>(data + pos), end - pos);
  char* stop = nullptr;
  double value = std::strtod(text.c_str(), &stop);
  int consumed = static_cast<int>(stop - text.c_str());
  if (consumed == 0) return 0;
  *out = value;
  b->SetPosition(pos + static_cast<uint32_t>(consumed));
  return consumed;
}

uint32_t LoadSaveFOpen_WriteText(LoadSaveFile* file, const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // A line feed at the very start counts as lone, and the test for it keeps p[-1] inside the
    // text. "a\nb\r\n" is written as "a\r\nb\r\n", 6 bytes.
    if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
    out += *p;
  }
  return LoadSaveFOpen_Write(out.data(), 1, static_cast<uint32_t>(out.size()), file);
}

uint32_t LoadSaveFOpen_Seek(LoadSaveFile* file, int64_t offset, int origin) {
  GrowBlock* b = file->buffer;
  int64_t pos = b->Position();
  int64_t size = b->Size();
  switch (origin) {
    case 0:
      pos = offset;
      break;
    case 1:
      pos = pos + offset;
      break;
    case 2: {
      // With size 10, an offset of 3 gives position 7, 25 gives 0, and a negative offset counts as
      // 0 and gives the end.
      int64_t back = offset < 0 ? 0 : offset;
      pos = size - (back < size ? back : size);
      break;
    }
    default:
      return b->Position();
  }
  if (pos < 0) pos = 0;
  if (pos > 0xFFFFFFF0) pos = 0xFFFFFFF0;
  b->SetPosition(static_cast<uint32_t>(pos));
  return b->Position();
}

uint32_t LoadSaveFOpen_Tell(const LoadSaveFile* file) { return file->buffer->Position(); }

uint32_t LoadSaveFOpen_Size(const LoadSaveFile* file) { return file->buffer->Size(); }

// True as soon as the position reaches the size, without a failed read first as feof needs.
bool LoadSaveFOpen_EOF(const LoadSaveFile* file) { return file->buffer->Position() >= file->buffer->Size(); }

bool LoadSaveFOpen_EOL(const LoadSaveFile* file) {
  // The end of the file counts as a line end, which also keeps the byte access below inside the
  // buffer.
  if (LoadSaveFOpen_EOF(file)) return true;
  uint8_t c = file->buffer->Data()[file->buffer->Position()];
  return c == '\r' || c == '\n';
}
