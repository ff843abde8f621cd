// md5_*, sha1_* and base64_*: digests of texts and files, and Base64 of texts.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/checksums.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "services/platform/platform_builtins.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/js_convert.h"
#include "vm/rvalue.h"

namespace {

#define DIGEST_HANDLER(name) \
  void name(RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, RValue* args)

// One digest, fed in pieces, finished into lower-case hexadecimal.
struct Md5 {
  Md5Context context;
  Md5() { Md5_Init(&context); }
  void Update(const void* bytes, uint32_t length) { Md5_Update(&context, bytes, length); }
  std::string Hex() {
    Md5_Final(&context);
    char hex[33];
    Digest_ToHex(context.digest, 16, hex);
    return hex;
  }
};
struct Sha1 {
  Sha1Context context;
  Sha1() { Sha1_Init(&context); }
  void Update(const void* bytes, uint32_t length) { Sha1_Update(&context, bytes, length); }
  std::string Hex() {
    Sha1_Final(&context);
    uint8_t digest[20];
    Sha1_Digest(&context, digest);
    char hex[41];
    Digest_ToHex(digest, 20, hex);
    return hex;
  }
};

// The text as one 16-bit little-endian unit per code point, each the code
// point's low 16 bits: a character above U+FFFF gives one unit, not a
// surrogate pair, as stored digests of such texts expect.
std::string unicodeUnits(const char* text) {
  std::string units;
  UTF8Cursor cursor;
  cursor.Init(text);
  for (uint32_t code = cursor.Next(); code != 0; code = cursor.Next()) {
    units += char(code & 0xFF);
    units += char((code >> 8) & 0xFF);
  }
  return units;
}

// The digest of the file `name` reads: the save area's copy when there is
// one, else the game folder's; false when neither opens. The file is read
// in pieces, so its size does not decide what is held in memory.
template <typename Digest>
bool digestFile(const char* name, std::string* hex) {
  std::string path;
  if (LoadSave_SaveFileExists(name)) {
    path = LoadSave_ResolveSavePath(name);
  } else if (LoadSave_BundleFileExists(name)) {
    path = LoadSave_ResolveBundlePath(name);
  }
  if (path.empty()) return false;
  FILE* file = LoadSave_fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  Digest digest;
  static uint8_t piece[1 << 16];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) digest.Update(piece, uint32_t(got));
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  *hex = digest.Hex();
  return true;
}

template <typename Digest>
DIGEST_HANDLER(stringUtf8) {
  const char* text = Arg_GetString(args, 0);
  Digest digest;
  if (text != nullptr) digest.Update(text, uint32_t(std::strlen(text)));
  RValue_SetString(result, digest.Hex().c_str());
}

template <typename Digest>
DIGEST_HANDLER(stringUnicode) {
  const std::string units = unicodeUnits(Arg_GetString(args, 0));
  Digest digest;
  digest.Update(units.data(), uint32_t(units.size()));
  RValue_SetString(result, digest.Hex().c_str());
}

template <typename Digest>
DIGEST_HANDLER(fileDigest) {
  const char* name = Arg_GetString(args, 0);
  std::string hex;
  if (name == nullptr || !digestFile<Digest>(name, &hex)) hex.clear();
  RValue_SetString(result, hex.c_str());
}

DIGEST_HANDLER(F_Base64Encode) {
  const char* text = Arg_GetString(args, 0);
  const uint32_t length = text != nullptr ? uint32_t(std::strlen(text)) : 0;
  const uint32_t size = (4 * length) / 3 + 4;
  char* out = static_cast<char*>(QB_ALLOC(size));
  std::memset(out, 0, size);
  Base64_Encode(out, text != nullptr ? text : "", length);
  RValue_SetString(result, out);
  MemFree(out);
}

// The decoded bytes are taken as a text: it ends at the first NUL they hold.
DIGEST_HANDLER(F_Base64Decode) {
  const char* text = Arg_GetString(args, 0);
  const uint32_t length = text != nullptr ? uint32_t(std::strlen(text)) : 0;
  const uint32_t size = (length * 3) / 4 + 4;
  auto* out = static_cast<uint8_t*>(QB_ALLOC(size));
  std::memset(out, 0, size);
  Base64_Decode(text != nullptr ? text : "", size, out, true);
  RValue_SetString(result, reinterpret_cast<const char*>(out));
  MemFree(out);
}

}  // namespace

void Platform_RegisterDigestBuiltins() {
  Function_Add("md5_string_utf8", stringUtf8<Md5>, 1);
  Function_Add("md5_string_unicode", stringUnicode<Md5>, 1);
  Function_Add("md5_file", fileDigest<Md5>, 1);
  Function_Add("sha1_string_utf8", stringUtf8<Sha1>, 1);
  Function_Add("sha1_string_unicode", stringUnicode<Sha1>, 1);
  Function_Add("sha1_file", fileDigest<Sha1>, 1);
  Function_Add("base64_encode", F_Base64Encode, 1);
  Function_Add("base64_decode", F_Base64Decode, 1);
}
