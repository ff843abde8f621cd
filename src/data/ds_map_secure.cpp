// The ds_map_secure_* built-ins (see ds_map_secure.h).
#include "data/ds_map_secure.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/checksums.h"
#include "base/file_sandbox.h"
#include "base/machine_id.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_builtins_internal.h"
#include "data/ds_json.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// The 80 characters are five groups of sixteen: eight hexadecimal digits from one SHA-1 digest,
// then eight from the other.
constexpr int32_t kHeaderLength = 80;

// Returns the SHA-1 result as its five 32-bit state words rather than 20 bytes, because
// DsSecure_MakeHeader prints each word as eight digits.
void digestOf(const std::string& text, uint32_t words[5]) {
  Sha1Context context;
  Sha1_Init(&context);
  Sha1_Update(&context, text.data(), static_cast<uint32_t>(text.size()));
  Sha1_Final(&context);
  for (int i = 0; i < 5; ++i) words[i] = context.state[i];
}

// The header followed by the Base64 of the map's JSON text and its zero
// byte; an id that names no map saves the empty object.
std::string secureContent(int32_t mapId) {
  char* header = DsSecure_MakeHeader();
  char* json = nullptr;
  Json_EncodeMap(mapId, &json);
  const char* text = json != nullptr ? json : "{ }";
  // The added one takes the zero byte into the Base64, so the JSON text carries its own end when
  // decodeBody hands it on without a length.
  uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
  // Room for the Base64 and its zero byte: "{ }" has length 4, giving 16 / 3 + 4 = 9, exactly the
  // 8 characters and the terminator.
  std::string b64(static_cast<size_t>(length) * 4 / 3 + 4, '\0');
  Base64_Encode(b64.data(), text, length);
  std::string content(header, kHeaderLength);
  // Appending through c_str stops at the first zero, which drops the spare room at the end of b64.
  content += b64.c_str();
  MemFree(header);
  FreeValueText(json);
  return content;
}

// The map held by the Base64 body of `length` bytes (zero-terminated), or -1.
int32_t decodeBody(const char* body, uint32_t length) {
  // Four characters decode to at most three bytes, so 8 characters need 6 and get 8 * 3 / 4 + 4 =
  // 10.
  uint32_t capacity = length * 3 / 4 + 4;
  uint8_t* decoded = static_cast<uint8_t*>(QB_ALLOC(capacity));
  Base64_Decode(body, capacity, decoded, true);
  int32_t id = Json_DecodeToMap(reinterpret_cast<const char*>(decoded), -1);
  MemFree(decoded);
  return id;
}

// The result stays 0 whether or not a file is written.
DS_HANDLER(F_DsMapSecureSave) {
  Ds_ResultReal(result, 0.0);
  int32_t mapId = Ds_ArgInt(args, argc, 0);
  const char* name = Ds_ArgString(args, argc, 1);
  if (name == nullptr) return;
  std::string content = secureContent(mapId);
  LoadSave_WriteSaveFile(name, content.data(), static_cast<uint32_t>(content.size()));
}

DS_HANDLER(F_DsMapSecureSaveBuffer) {
  Ds_ResultReal(result, 0.0);
  int32_t mapId = Ds_ArgInt(args, argc, 0);
  int32_t bufferId = Ds_ArgInt(args, argc, 1);
  std::string content = secureContent(mapId);
  RValue text;
  // Header and Base64 contain no zero byte, so the string value holds the whole content.
  RValue_InitString(&text, content.c_str());
  int written = Buffer_WriteById(bufferId, buffer_text, &text);
  RValue_Release(&text);
  Ds_ResultReal(result, written);
}

// The result is -1 from the start and changes only once the header has matched, so a missing name,
// an unreadable file, a short file or a foreign header all give -1.
DS_HANDLER(F_DsMapSecureLoad) {
  Ds_ResultReal(result, -1.0);
  const char* name = Ds_ArgString(args, argc, 0);
  if (name == nullptr) return;
  std::string path = LoadSave_ResolveSavePath(name);
  uint32_t size = 0;
  uint8_t* bytes = LoadSave_ReadWholeFile(path.c_str(), &size);
  if (bytes == nullptr) return;
  if (size >= static_cast<uint32_t>(kHeaderLength)) {
    char header[kHeaderLength + 1] = {};
    std::memcpy(header, bytes, kHeaderLength);
    if (DsSecure_CheckHeader(header)) {
      uint32_t bodyLength = size - kHeaderLength;
      // The copy gives the body the zero terminator that decodeBody asks for; the file bytes come
      // only with a size.
      std::string body(reinterpret_cast<const char*>(bytes) + kHeaderLength, bodyLength);
      Ds_ResultReal(result, decodeBody(body.c_str(), bodyLength));
    }
  }
  MemFree(bytes);
}

DS_HANDLER(F_DsMapSecureLoadBuffer) {
  Ds_ResultReal(result, -1.0);
  IBuffer* buffer = Buffer_Get(Ds_ArgInt(args, argc, 0));
  if (buffer == nullptr) return;
  // Only the bytes after the position belong to the map; a rest shorter than
  // the header cannot hold one.
  int32_t remaining = buffer->m_Size - buffer->m_Position;
  if (remaining < kHeaderLength) return;
  char header[kHeaderLength + 1] = {};
  if (buffer->ReadBytes(header, 1, kHeaderLength) != kHeaderLength) return;
  if (!DsSecure_CheckHeader(header)) return;
  // With size 200 and position 20, 180 bytes remain: 80 of header and 100 of body.
  int32_t bodyLength = remaining - kHeaderLength;
  std::string body(static_cast<size_t>(bodyLength), '\0');
  int32_t got = buffer->ReadBytes(body.data(), 1, bodyLength);
  // A short or failed read cuts the body to the bytes that arrived, so the zero filler is not
  // decoded.
  body.resize(static_cast<size_t>(got < 0 ? 0 : got));
  Ds_ResultReal(result, decodeBody(body.c_str(), static_cast<uint32_t>(body.size())));
}

}  // namespace

char* DsSecure_MakeHeader() {
  char* id = GetMachineId();
  std::string machine = id;
  MemFree(id);
  // Two texts of the identifier alone, hashed apart.
  uint32_t first[5];
  uint32_t second[5];
  // Changing either text changes the header, and files saved before would no longer load.
  digestOf("qb-secure-map:" + machine + ":1", first);
  digestOf(std::string(machine.rbegin(), machine.rend()) + "#qb-secure-map#2", second);
  char* header = static_cast<char*>(QB_ALLOC(kHeaderLength + 1));
  for (int i = 0; i < 5; ++i) {
    // Each write puts a zero after its eight digits and the next write covers it, so the order
    // must stay ascending. The last write starts at 4 * 16 + 8 = 72 and leaves its zero at index
    // 80, the extra byte allocated above.
    std::snprintf(header + i * 16, 9, "%08x", first[i]);
    std::snprintf(header + i * 16 + 8, 9, "%08x", second[i]);
  }
  return header;
}

bool DsSecure_CheckHeader(const char* text) {
  char* header = DsSecure_MakeHeader();
  bool same = true;
  for (int i = 0; i < 5 && same; ++i) {
    // A zero in text differs from the digit opposite it, so strncmp stops there and a short text
    // is refused without being read past its end.
    same = std::strncmp(text + i * 16, header + i * 16, 8) == 0 && std::strncmp(text + i * 16 + 8, header + i * 16 + 8, 8) == 0;
  }
  MemFree(header);
  return same;
}

// The last number of each entry matches the count of arguments its handler reads.
void Ds_RegisterSecureMapBuiltins() {
  Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2);
  Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1);
  Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2);
  Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1);
}
