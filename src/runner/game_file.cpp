/*
 * Finds the game file, maps it into memory and feeds its chunks to their readers. RunnerLoadGame
 * picks the path, reads options.ini and the debug file beside it, and maps the image;
 * PrescanGameData then takes the header, code, strings and variables, and LoadGameData walks the
 * same image again for the rest. Both passes share GameFile_Walk, which checks the whole chain
 * first. The results are in g_GameData, mostly as pointers into the image, so they live only until
 * GameData_Free.
 */
#include "runner/game_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/global_variables.h"
#include "runner/languages.h"
#include "runner/runner_services.h"
#include "runner/run_exit.h"
#include "runner/runner_state.h"
#include "runner/runner_text.h"
#include "vm/code.h"
#include "vm/interpreter.h"

GameDataState g_GameData;

namespace {

uint32_t readLe32(const uint8_t* p) {
  // Built byte by byte, so the result does not depend on alignment or on the host's byte order.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Owned here and not released by GameData_Free, which is how a parent's options reach the game it
// launches.
IOptionsIni* s_optionsIni;
bool s_workingDirectorySet;

// Opens a regular, non-empty file for reading; its size in `size`. Files
// past 4 GiB are refused (chunk offsets are 32-bit). -1 when refused.
int openWholeFile(const char* path, uint32_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // Opening a directory for reading succeeds, so the type is tested too. An empty file is refused
  // because a mapping of length 0 fails.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      uint64_t(st.st_size) > 0xFFFFFFF0u) {
    close(fd);
    return -1;
  }
  *size = uint32_t(st.st_size);
  return fd;
}

// Reads a whole file into a MemAlloc'd block.
uint8_t* readWholeFile(const char* path, uint32_t* size) {
  uint32_t n = 0;
  int fd = openWholeFile(path, &n);
  if (fd < 0) return nullptr;
  auto* data = static_cast<uint8_t*>(MemAlloc(n, __FILE__, __LINE__, false));
  uint32_t got = 0;
  while (got < n) {
    // A read may return fewer bytes than asked, so the loop goes on from where it stopped; an
    // error or early end leaves got short.
    ssize_t r = read(fd, data + got, n - got);
    if (r <= 0) break;
    got += uint32_t(r);
  }
  close(fd);
  // A file that shrank since its size was taken is refused rather than returned half filled.
  if (got != n) {
    MemFree(data);
    return nullptr;
  }
  *size = n;
  return data;
}

// Maps the game data file privately: pages are read from the page cache as
// the loader touches them, and a write into the image (the loader patches a
// few records in place) copies only that page. Reading 100 MB into fresh
// memory instead spends most of start-up in page faults and the copy.
uint8_t* mapGameImage(const char* path, uint32_t* size) {
  uint32_t n = 0;
  int fd = openWholeFile(path, &n);
  if (fd < 0) return nullptr;
  // A private mapping may be writable although the file was opened read-only; writes never reach
  // the file.
  void* image = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  close(fd);  // the mapping keeps the file open
  if (image == MAP_FAILED) return nullptr;
  *size = n;
  return static_cast<uint8_t*>(image);
}

void releaseGameImage() {
  // The two kinds of memory need different release calls, and munmap needs the size the mapping
  // was made with, so imageSize must not change before this.
  if (g_GameData.imageMapped) {
    munmap(g_GameData.image, g_GameData.imageSize);
  } else {
    MemFree(g_GameData.image);
  }
  g_GameData.image = nullptr;
  g_GameData.imageMapped = false;
}

bool fileReadable(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

// The folder part of a path up to and including its last "/" (or backslash).
size_t folderLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // A backslash is considered only when the path holds no "/". For games/a.bin the result is 6,
  // and a plain file name gives 0.
  if (slash == nullptr) slash = std::strrchr(path, '\\');
  return slash == nullptr ? 0 : size_t(slash - path) + 1;
}

// Once per pass: the working-directory text (logged by the variables' own
// routine) and the file layer's working directory.
void setWorkingDirectory(const char* path) {
  // The first path of a pass wins. RunnerLoadGame calls this before and after choosing the file,
  // and the second call counts only when no path was given at first.
  if (s_workingDirectorySet) return;
  s_workingDirectorySet = true;
  Variable_InitWorkingDirectory(path);
  LoadSave_SetWorkingDirectory(Variable_WorkingDirectory());
}

void readOptionsIni(const char* path) {
  // A launched game keeps its parent's options when the parent had some;
  // any other pass starts without.
  if (!g_GameChangePending) GameData_FreeOptionsIni();
  size_t folder = folderLength(path);
  if (folder == 0) return;  // a plain name: options.ini is not looked for
  // The folder loses its slash and gains 13 bytes including the terminator: for games/ that is 5 +
  // 13 = 18, which is 6 + 12.
  char* iniPath = static_cast<char*>(MemAlloc(uint32_t(folder + 12), __FILE__, __LINE__, false));
  std::memcpy(iniPath, path, folder - 1);
  std::memcpy(iniPath + folder - 1, "/options.ini", 13);
  g_StartupConsole->Output("Checking if INIFile exists at %s\n", iniPath);
  if (fileReadable(iniPath)) {
    g_StartupConsole->Output("INIFile %s Exists, loading....\n", iniPath);
    // Options kept from a parent game are not replaced by the launched game's own file.
    if (s_optionsIni == nullptr && g_RunnerServices.iniOpen) {
      s_optionsIni = g_RunnerServices.iniOpen(iniPath);
    }
  }
  MemFree(iniPath);
  if (s_optionsIni == nullptr) return;
  // Applied on each pass, also when the options were kept rather than opened now.
  if (g_RunnerServices.virtualKeyLoadIni) g_RunnerServices.virtualKeyLoadIni(*s_optionsIni);
  GameOptions_ReadIni(*s_optionsIni);
}

void readDebugInfo(const char* path) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  // A dot before the last slash belongs to a folder name, as in my.games/data, and is no extension
  // to replace.
  if (dot == nullptr || (slash != nullptr && dot < slash)) return;
  size_t stem = size_t(dot - path);
  // The new extension is 8 characters plus the terminator.
  char* debugPath = static_cast<char*>(MemAlloc(uint32_t(stem + 9), __FILE__, __LINE__, false));
  std::memcpy(debugPath, path, stem);
  std::memcpy(debugPath + stem, ".qbdebug", 9);
  uint32_t size = 0;
  if (fileReadable(debugPath)) {
    // Read into an allocator block instead of mapped, because DebugInfo_Parse keeps the block and
    // GameData_Free releases it with MemFree.
    if (uint8_t* image = readWholeFile(debugPath, &size)) DebugInfo_Parse(image, size);
  }
  MemFree(debugPath);
}

// Missing game: a launched game ends itself; any other process ends.
void gameMissing(const char* text) {
  Runner_ShowFatal(text);
  if (g_GameChangePending) {
    // Ends the run through the request code, without marking start-up as failed.
    g_GameState.newRoomRequest = -100;
  } else {
    g_StartupFailed = true;
  }
}

void reportBadContainer(ContainerCheck check, uint32_t size, uint32_t badOffset) {
  // The lengths are read from g_GameData.image, so the image that was walked has to be the one
  // stored there.
  switch (check) {
    case ContainerCheck::kOk:
      break;
    case ContainerCheck::kTooShort:
      g_OutputConsole->Output("Game data: the file is %u bytes, too short for its container\n", size);
      break;
    case ContainerCheck::kLengthMismatch:
      g_OutputConsole->Output("Game data: container length %u does not match the file size %u minus 8\n",
                              readLe32(g_GameData.image + 4), size);
      break;
    case ContainerCheck::kChunkOutside:
      // Tells a whole header with too large a claim from a header that is itself cut off; only the
      // first has a tag and length to print. The sum is taken in 64 bits so it cannot wrap.
      if (uint64_t(badOffset) + 8 <= size) {
        char tag[5];
        ChunkTag_Text(readLe32(g_GameData.image + badOffset), tag);
        g_OutputConsole->Output("Game data: chunk %s at offset %u claims %u bytes, only %u remain\n", tag,
                                badOffset, readLe32(g_GameData.image + badOffset + 4),
                                size - badOffset - 8);
      } else {
        g_OutputConsole->Output("Game data: chunk header at offset %u runs past the end (%u bytes)\n",
                                badOffset, size);
      }
      break;
  }
}

bool isKnownTag(uint32_t tag) {
  // Tags the loader accepts even when no reader is registered for them; any tag in neither group
  // fails the load.
  static const uint32_t kKnown[] = {
      ChunkTag("GEN7"), ChunkTag("GENL"), ChunkTag("GEN8"), ChunkTag("OPTN"), ChunkTag("LANG"),
      ChunkTag("EXTN"), ChunkTag("SOND"), ChunkTag("AGRP"), ChunkTag("AUDO"), ChunkTag("SPRT"),
      ChunkTag("BGND"), ChunkTag("TPAG"), ChunkTag("TXTR"), ChunkTag("FONT"), ChunkTag("EMBI"),
      ChunkTag("PATH"), ChunkTag("SCPT"), ChunkTag("GLOB"), ChunkTag("SHDR"), ChunkTag("TMLN"),
      ChunkTag("OBJT"), ChunkTag("ROOM"), ChunkTag("CODE"), ChunkTag("VARI"), ChunkTag("FUNC"),
      ChunkTag("STRG"), ChunkTag("DAFL"), ChunkTag("HELP"), ChunkTag("RASP"), ChunkTag("PSPS"),
      ChunkTag("STAT")};
  for (uint32_t k : kKnown) {
    if (k == tag) return true;
  }
  return false;
}

// A chunk whose reader failed fails the load, naming the chunk.
bool runReader(ChunkReaderFn reader, const GameChunk& chunk) {
  if (reader(chunk)) return true;
  char tag[5];
  ChunkTag_Text(chunk.tag, tag);
  // The payload begins 8 bytes after the chunk's header, so taking 8 off gives the offset of the
  // header.
  g_OutputConsole->Output("Game data: chunk %s at offset %u (%u bytes) is malformed\n", tag,
                          uint32_t(chunk.payload - chunk.base) - 8, chunk.length);
  return false;
}

bool keepCountedTable(const GameChunk& chunk, const uint8_t** table, uint32_t* count) {
  uint32_t n = 0;
  // A count word is followed by that many 4-byte entries: 3 entries need 16 bytes. The product is
  // taken in 64 bits, as 0x40000000 entries would wrap to 0 in 32. On failure both outputs stay
  // untouched.
  if (!Chunk_ReadU32(chunk, 0, &n) || uint64_t(n) * 4 + 4 > chunk.length) return false;
  *count = n;
  *table = chunk.payload + 4;
  return true;
}

// Collects failures while the walk goes on, so one load can report several bad chunks.
struct LoadPass {
  bool result = true;
};

bool visitPrescan(const GameChunk& chunk, void* user) {
  bool* ok = static_cast<bool*>(user);
  // Empty chunks are passed over, so an empty CODE does not set hasCode.
  if (chunk.length == 0) return true;
  if (chunk.tag == ChunkTag("GEN7") || chunk.tag == ChunkTag("GEN8") || chunk.tag == ChunkTag("GENL")) {
    g_StartupConsole->Output("Get Header Information\n");
    if (!GameHeader_Prescan(chunk)) *ok = false;
  } else if (chunk.tag == ChunkTag("CODE")) {
    g_StartupConsole->Output("Code_Load()\n");
    g_GameData.hasCode = true;
    if (!keepCountedTable(chunk, &g_GameData.codeTable, &g_GameData.codeCount)) {
      g_OutputConsole->Output("Game data: chunk CODE counts more entries than it holds\n");
      *ok = false;
    } else {
      // bytecodeVersion is used as it stands when the walk gets here, and chunks come in file
      // order, so a header placed after CODE would be too late for this call.
      Code_SetGame(chunk.base, chunk.baseSize, g_GameHeader.bytecodeVersion);
      // The lambda has no captures, so it converts to the plain function pointer runReader takes.
      if (!runReader([](const GameChunk& c) { return CODE_SetTable(c.payload, c.length, c.base, c.baseSize); },
                     chunk)) {
        *ok = false;
      }
    }
  } else if (chunk.tag == ChunkTag("STRG")) {
    g_StartupConsole->Output("ID_STRG\n");
    if (!keepCountedTable(chunk, &g_GameData.stringsTable, &g_GameData.stringCount)) {
      g_OutputConsole->Output("Game data: chunk STRG counts more entries than it holds\n");
      *ok = false;
    } else {
      VM_SetStringTable(chunk.base, chunk.baseSize, g_GameData.stringsTable, g_GameData.stringCount);
    }
  } else if (chunk.tag == ChunkTag("VARI")) {
    g_StartupConsole->Output("VARI_Load()\n");
    // Kept for LoadGameData, which reads its first two words to size the global object.
    g_GameData.variPayload = chunk.payload;
    g_GameData.variWords = chunk.length / 4;
    if (g_RunnerServices.varLoad && !runReader(g_RunnerServices.varLoad, chunk)) *ok = false;
  }
  // Unlike the load pass, the prescan stops at the first chunk that fails.
  return *ok;
}

bool visitLoad(const GameChunk& chunk, void* user) {
  auto* pass = static_cast<LoadPass*>(user);
  char tag[5];
  ChunkTag_Text(chunk.tag, tag);
  // Logged before the empty test, so chunks without content appear in the start-up log too.
  g_StartupConsole->Output("Process Chunk: %s   %d\n", tag, int(chunk.length));
  if (chunk.length == 0) return true;
  uint32_t t = chunk.tag;
  if (t == ChunkTag("GEN7") || t == ChunkTag("GENL") || t == ChunkTag("GEN8")) {
    // GEN8 gives 800, the two other header tags 700.
    g_GameHeader.dataFormat = t == ChunkTag("GEN8") ? 800 : 700;
    if (!ReadGameHeader(chunk)) pass->result = false;
  } else if (t == ChunkTag("OPTN")) {
    if (!runReader([](const GameChunk& c) {
          // The header's format values decide how the options are read, so they must be in place
          // before OPTN is reached.
          return GameOptions_Load(c, g_GameHeader.bytecodeVersion, g_GameHeader.layerFormat);
        }, chunk)) {
      pass->result = false;
    }
  } else if (t == ChunkTag("LANG")) {
    if (!runReader(Language_Load, chunk)) pass->result = false;
  } else if (t == ChunkTag("GLOB")) {
    if (!keepCountedTable(chunk, &g_GameData.globalInitCodes, &g_GameData.globalInitCount)) {
      g_OutputConsole->Output("Game data: chunk GLOB counts more entries than it holds\n");
      pass->result = false;
    }
  } else if (t == ChunkTag("TPAG")) {
    // The table's place is kept even when no reader for it is registered.
    g_GameData.texturePageTable = chunk.payload;
    g_GameData.texturePageLength = chunk.length;
    if (ChunkReaderFn reader = GameData_GetChunkReader(t)) {
      if (!runReader(reader, chunk)) pass->result = false;
    }
  } else if (t == ChunkTag("STRG") || t == ChunkTag("VARI") || t == ChunkTag("DAFL") ||
             t == ChunkTag("HELP") || t == ChunkTag("RASP") || t == ChunkTag("PSPS") ||
             t == ChunkTag("STAT")) {
    // Read by the prescan, or skipped.
  } else if ((t == ChunkTag("AGRP")) && !g_GameOptions.newAudio) {
    // Audio groups exist only for the new audio system.
  } else if (ChunkReaderFn reader = GameData_GetChunkReader(t)) {
    if (!runReader(reader, chunk)) pass->result = false;
  } else if (!isKnownTag(t)) {
    // An unknown tag fails the load, but the walk continues and logs the others as well.
    g_OutputConsole->Output("unknown Chunk %s:%d\n", tag, int(t));
    pass->result = false;
  }
  // A known tag whose reader is not built yet is accepted and skipped.
  return true;
}

}  // namespace

bool Chunk_ReadU32(const GameChunk& chunk, uint32_t offset, uint32_t* out) {
  // Added in 64 bits: offset 0xFFFFFFFC plus 4 would wrap to 0 and pass the test. On failure out
  // is left alone.
  if (uint64_t(offset) + 4 > chunk.length) return false;
  *out = readLe32(chunk.payload + offset);
  return true;
}

const char* Chunk_ImageText(const GameChunk& chunk, uint32_t offset) {
  // The offset counts from the start of the image, not of the chunk, and 0 stands for no text.
  if (offset == 0 || offset >= chunk.baseSize) return nullptr;
  // The terminator has to lie inside the image, so that a caller using the text as a C string
  // cannot run past the end.
  const void* end = std::memchr(chunk.base + offset, 0, chunk.baseSize - offset);
  return end == nullptr ? nullptr : reinterpret_cast<const char*>(chunk.base + offset);
}

void ChunkTag_Text(uint32_t tag, char out[5]) {
  for (int i = 0; i < 4; ++i) {
    // The first character is in the low byte. Unprintable bytes become question marks, so a
    // damaged tag can still be logged.
    auto c = char((tag >> (8 * i)) & 0xFF);
    out[i] = (c >= 32 && c < 127) ? c : '?';
  }
  out[4] = '\0';
}

// Checks the container and calls visit for each chunk in file order. The word at offset 4 must be
// the file size minus 8, and each chunk has an 8-byte header of tag and length. A 20-byte file
// thus states 12 and can hold one chunk at offset 8 with 4 bytes of payload.
ContainerCheck GameFile_Walk(const uint8_t* image, uint32_t size,
                             bool (*visit)(const GameChunk& chunk, void* user), void* user,
                             uint32_t* badOffset) {
  *badOffset = 0;
  if (image == nullptr || size < 8) return ContainerCheck::kTooShort;
  if (readLe32(image + 4) != size - 8) return ContainerCheck::kLengthMismatch;
  // The whole chain is checked before any chunk is visited, so a broken file
  // has no half-read effects.
  for (uint32_t pos = 8; pos < size;) {
    // Written as subtractions from size, because adding a claimed length to pos could wrap. The
    // first test must come first: it guarantees that the length word exists and that the second
    // subtraction does not go below 0.
    if (size - pos < 8 || readLe32(image + pos + 4) > size - pos - 8) {
      *badOffset = pos;
      return ContainerCheck::kChunkOutside;
    }
    pos += 8 + readLe32(image + pos + 4);
  }
  for (uint32_t pos = 8; pos < size;) {
    uint32_t length = readLe32(image + pos + 4);
    GameChunk chunk{image, size, image + pos + 8, length, readLe32(image + pos)};
    // A visitor that stops early still yields kOk; its own verdict has to travel through user.
    if (!visit(chunk, user)) break;
    pos += 8 + length;
  }
  return ContainerCheck::kOk;
}

// Takes over the image, which must be an allocator block, and records where its tables lie. A
// broken file gets no chunk visited, and since nothing is returned it does not stop the game from
// loading.
void DebugInfo_Parse(uint8_t* image, uint32_t size) {
  g_GameData.debugImage = image;
  g_GameData.debugImageSize = size;
  uint32_t bad = 0;
  GameFile_Walk(image, size, [](const GameChunk& chunk, void*) {
    char tag[5];
    ChunkTag_Text(chunk.tag, tag);
    g_StartupConsole->Output("Process Chunk: %s   %d\n", tag, int(chunk.length));
    uint32_t first = 0;
    // A chunk too short for its leading word is passed over and the walk goes on.
    if (chunk.length < 4 || !Chunk_ReadU32(chunk, 0, &first)) return true;
    if (chunk.tag == ChunkTag("DBGI")) {
      // Two pointers are kept: one past the leading word, and one to the whole payload, which
      // Code_SetDebugInfo takes with the length.
      g_GameData.debugDbgi = chunk.payload + 4;
      g_GameData.debugDbgiChunk = chunk.payload;
      g_GameData.debugDbgiLength = chunk.length;
    }
    if (chunk.tag == ChunkTag("SCPT")) {
      g_GameData.debugScpt = chunk.payload + 4;
      g_GameData.debugScptChunk = chunk.payload;
      g_GameData.debugScptLength = chunk.length;
    }
    if (chunk.tag == ChunkTag("INST")) {
      g_GameData.debugInst = chunk.payload + 4;
      g_GameData.debugInstCount = first;
    }
    return true;
  }, nullptr, &bad);
  Code_SetDebugInfo(image, size, g_GameData.debugDbgiChunk, g_GameData.debugDbgiLength,
                    g_GameData.debugScptChunk, g_GameData.debugScptLength);
}

// Settles the path, then loads what lies beside the game, then the image. It returns true once the
// file is mapped; its contents are not checked here.
bool RunnerLoadGame() {
  g_StartupConsole->Output("RunnerLoadGame: %s\n", g_GameFilePath ? g_GameFilePath : "(null)");
  if (g_GameFilePath != nullptr && g_GameFilePath[0] != '\0') setWorkingDirectory(g_GameFilePath);

  char* chosen = nullptr;
  // The path as given, for the stderr line when it cannot be played.
  char* requested = g_GameFilePath != nullptr ? Runner_CopyText(g_GameFilePath, std::strlen(g_GameFilePath)) : nullptr;
  if (g_GameFilePath != nullptr && g_GameFilePath[0] != '\0') {
    if (fileReadable(g_GameFilePath)) {
      chosen = Runner_CopyText(g_GameFilePath, std::strlen(g_GameFilePath));
      g_GameData.fromBundle = true;
    } else if (g_RunnerServices.resolveSavePath) {
      char buffer[4096];
      g_RunnerServices.resolveSavePath(buffer, sizeof buffer, g_GameFilePath);
      // Ends the text whatever the resolver wrote, since strlen follows.
      buffer[sizeof buffer - 1] = '\0';
      chosen = Runner_CopyText(buffer, std::strlen(buffer));
      g_GameData.fromBundle = false;
    } else {
      // An unreadable path is still chosen, so the mapping below fails and the message can name
      // the file.
      chosen = Runner_CopyText(g_GameFilePath, std::strlen(g_GameFilePath));
      g_GameData.fromBundle = false;
    }
  }
  // With -headless no dialog is ever asked; without a dialogs back end none can be.
  if (chosen == nullptr && !g_Switches.headless && g_RunnerServices.openFileDialog != nullptr) {
    chosen = g_RunnerServices.openFileDialog();
    g_GameData.fromBundle = true;
  }
  if (chosen == nullptr) {
    gameMissing("Unable to find game!!: (no game file given)");
    Runner_ExplainMissingGame(requested);
    MemFree(requested);
    return false;
  }
  g_StartupConsole->Output("RunnerLoadGame() - %s\n", chosen);
  MemFree(g_GameFilePath);
  // Ownership of the chosen copy passes to the global; the old text could go because chosen never
  // points into it.
  g_GameFilePath = chosen;
  LoadSave_SetGameFilePath(g_GameFilePath);
  g_StartupConsole->Output("QBG Game launching. Game file: %s\n", g_GameFilePath);
  setWorkingDirectory(g_GameFilePath);

  // Files named with "@" are unflattened in the game's own folder only.
  static bool unflattened = false;
  // Once per process rather than per pass: the flag is not cleared by GameData_Free, so games
  // launched later skip this.
  if (!unflattened) {
    unflattened = true;
    size_t folder = folderLength(g_GameFilePath);
    if (folder > 0) {
      char* dir = Runner_CopyText(g_GameFilePath, folder);
      UnflattenAtFiles(dir);
      MemFree(dir);
    }
  }

  readOptionsIni(g_GameFilePath);
  Runner_ApplyVmSwitches();  // options.ini may switch the trace on
  readDebugInfo(g_GameFilePath);

  g_StartupConsole->Output("Reading File %s\n", g_GameFilePath);
  uint32_t size = 0;
  uint8_t* image = mapGameImage(g_GameFilePath, &size);
  if (image != nullptr) {
    g_StartupConsole->Output("Loaded File %s(%d)\n", g_GameFilePath, int(size));
  } else {
    g_OutputConsole->Output("FAILED to load File %s\n", g_GameFilePath);
  }
  if (image == nullptr) {
    // The fixed text is 23 characters, so 32 extra bytes also cover the terminator.
    size_t n = std::strlen(g_GameFilePath) + 32;
    char* text = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
    std::snprintf(text, n, "Unable to find game!!: %s", g_GameFilePath);
    gameMissing(text);
    MemFree(text);
    Runner_ExplainMissingGame(requested);
    MemFree(requested);
    return false;
  }
  MemFree(requested);
  // The former image goes only now that the new one is mapped; a failed open leaves it in place.
  releaseGameImage();
  g_GameData.image = image;
  g_GameData.imageSize = size;
  g_GameData.imageMapped = true;
  // Only logged: GameFile_Walk does not test these four bytes.
  if (size >= 4 && (std::memcmp(image, "FORM", 4) == 0 || std::memcmp(image, "MROF", 4) == 0)) {
    g_StartupConsole->Output("IFF wad found\n");
  }
  // The file to come back to after a launched game (game change).
  if (g_ReturnGameFile == nullptr) g_ReturnGameFile = Runner_CopyText(g_GameFilePath, std::strlen(g_GameFilePath));
  return true;
}

// Has to run before LoadGameData, which relies on the header's layerFormat and the VARI words
// found here. The image should be g_GameData.image, because error reports read from there.
bool PrescanGameData(const uint8_t* image, uint32_t size) {
  uint32_t bad = 0;
  bool ok = true;
  ContainerCheck check = GameFile_Walk(image, size, visitPrescan, &ok, &bad);
  if (check != ContainerCheck::kOk) {
    reportBadContainer(check, size, bad);
    return false;
  }
  return ok;
}

bool LoadGameData() {
  g_StartupConsole->Output("LoadGameData()\n");
  g_StartupConsole->Output("initialise everything!\n");
  if (g_RunnerServices.resetAssetTables) g_RunnerServices.resetAssetTables(g_GameHeader.layerFormat);
  if (g_RunnerServices.graphicsLoadBegin) {
    g_RunnerServices.graphicsLoadBegin(g_GameData.image, g_GameData.imageSize, g_GameHeader.layerFormat);
  }
  // Both are cleared before the walk, where OPTN and LANG fill them again.
  GameOptions_Reset();
  Language_Free();
  if (g_RunnerServices.objectBaseAllocGlobal) {
    uint32_t globals = 0, instances = 0;
    if (g_GameData.variPayload != nullptr && g_GameData.variWords >= 2) {
      globals = readLe32(g_GameData.variPayload);
      instances = readLe32(g_GameData.variPayload + 4);
    }
    // Sized for the larger of the two counts: 40 and 55 give 55. Without a VARI chunk of at least
    // two words, 0 is passed.
    g_RunnerServices.objectBaseAllocGlobal(globals > instances ? globals : instances);
  }
  if (g_GameData.image == nullptr) return false;
  LoadPass pass;
  uint32_t bad = 0;
  ContainerCheck check = GameFile_Walk(g_GameData.image, g_GameData.imageSize, visitLoad, &pass, &bad);
  // Runs after the walk whether or not it succeeded, so it comes before the early return.
  Runner_ApplyErrorSettings();
  if (check != ContainerCheck::kOk) {
    reportBadContainer(check, g_GameData.imageSize, bad);
    return false;
  }
  // Left until every chunk has been read without failure.
  if (pass.result && g_GameHeader.scriptObjectMode && g_RunnerServices.jsCreateResourceObjects) {
    g_RunnerServices.jsCreateResourceObjects();
  }
  return pass.result;
}

void GameData_FreeOptionsIni() {
  delete s_optionsIni;
  // Null lets readOptionsIni open a new file; deleting a null pointer is harmless, so repeated
  // calls are fine.
  s_optionsIni = nullptr;
}

void GameData_Free() {
  // The interpreter's chunk state points into the images freed here.
  Code_ResetGame();
  Code_SetDebugInfo(nullptr, 0, nullptr, 0, nullptr, 0);
  VM_SetStringTable(nullptr, 0, nullptr, 0);
  releaseGameImage();
  MemFree(g_GameData.debugImage);
  // Drops the table pointers into the freed images along with the images themselves.
  g_GameData = GameDataState{};
  // Lets the next pass set its own working directory.
  s_workingDirectorySet = false;
  Variable_FreeWorkingDirectory();
}
