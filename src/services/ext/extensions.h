// Extensions: packages of files whose functions live in shared libraries
// beside the game. The EXTN chunk describes them; the prepare step binds
// every function to its library export through DLL_Define and keys the
// call tables by function id; the game start and end run each file's
// initialisation and finalisation function. Game code reaches a function
// by name as function id 500000 + its id. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class CExtensionPackage;

constexpr int EXTENSION_MAX_ARGUMENT_TYPES = 16;
constexpr int EXTENSION_TYPE_TEXT = 1;
constexpr int EXTENSION_TYPE_NUMBER = 2;

class CExtensionFunction {
 public:
  virtual ~CExtensionFunction() = default;
  // The type of argument `i`: text (1) or number (2); past the 16th, 2.
  int ArgumentType(int i) const {
    return i >= 0 && i < EXTENSION_MAX_ARGUMENT_TYPES ? argumentTypes[i] : EXTENSION_TYPE_NUMBER;
  }

  std::string name;          // what game code calls
  std::string externalName;  // the library export
  int32_t kind = 0;          // 12 selects convention flag 0, any other 1
  int32_t id = 0;
  int32_t argumentCount = -1;
  int32_t argumentTypes[EXTENSION_MAX_ARGUMENT_TYPES] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  int32_t returnType = EXTENSION_TYPE_NUMBER;
  CExtensionPackage* package = nullptr;  // set when bound
};

class CExtensionConstant {
 public:
  virtual ~CExtensionConstant() = default;
  std::string name, value;
};

class CExtensionFile {
 public:
  virtual ~CExtensionFile();
  // Resizes the list to n (negative: 0): items from n on are deleted, new
  // entries get default objects.
  void SetFunctionCount(int n);
  void SetConstantCount(int n);

  std::string name;  // the library's file name
  int32_t kind = 0;
  std::string initName, finalName;
  std::vector<CExtensionFunction*> functions;  // owned
  std::vector<CExtensionConstant*> constants;  // owned; none come from the chunk
};

class CExtensionPackage {
 public:
  // No folder or class name; the name "temp%d" with one draw of the game's
  // random generator, so every package read advances its sequence.
  CExtensionPackage();
  virtual ~CExtensionPackage();
  void SetFileCount(int n);
  // The first function of the files, in file and function order, with that
  // id or exact name; null when none.
  CExtensionFunction* FindFunctionById(int id) const;
  CExtensionFunction* FindFunctionByName(const char* name) const;

  std::string folder, name, className;
  std::vector<CExtensionFile*> files;  // owned
};

// The package table in chunk order; a removed or absent package is null.
extern std::vector<CExtensionPackage*> Extension_Packages;
// The highest id of the bound functions (0 when there are none).
extern int Extension_MaxId;

// Reads the EXTN chunk (payload inside image). Every offset and count is
// checked against the chunk and the image: a record outside them stops the
// read with a console line naming EXTN and returns false.
bool Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Drops the reserved package, binds every function, fills the id tables.
bool Extension_Prepare();
// Each file's initialisation (finalisation) function in package and file
// order; false after the first failure, which is shown as a fatal error.
bool Extension_RunInit();
bool Extension_RunFinal();
// Calls function `id` (bare, without the 500000): false for an id outside 0
// .. Extension_MaxId or one no function has; else the external call's result.
bool Extension_CallFunction(int id, int argc, RValue* args, RValue* result);
// The id of the first function named `name` over the packages; -1 for none.
int Extension_FindIdByName(const char* name);
// Deletes every package and empties the id tables.
void Extension_FreeAll();
