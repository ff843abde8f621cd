#include "runner/saved_game_wiring.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "graphics/camera.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/runner_state.h"
#include "runner/runner_text.h"
#include "runner/virtual_keys.h"
#include "vm/error.h"
#include "vm/globals.h"
#include "vm/rvalue.h"
#include "world/room.h"
#include "world/saved_game.h"
#include "world/saved_stream.h"
#include "world/world_state.h"

namespace {

constexpr int32_t kSavedGameMagic = 851;
constexpr int32_t kSaveBufferBytes = 0x20000;

// The value stream over a byte buffer at its position. Reads stop at the
// buffer's size whatever its type; a grow buffer doubles ahead of writes
// rather than growing by each field.
class BufferStream final : public IValueStream {
 public:
  explicit BufferStream(IBuffer* buffer) : m_buffer(buffer) {}
  void WriteBytes(const void* data, uint32_t count) override {
    IBuffer* b = m_buffer;
    const int64_t end = int64_t(b->m_Position) + count;
    if (b->m_Type == buffer_grow && end > b->m_Size && end <= BUFFER_MAX_BYTES) {
      b->Resize(int32_t(std::min<int64_t>(std::max<int64_t>(end, int64_t(b->m_Size) * 2), BUFFER_MAX_BYTES)));
    }
    if (b->WriteBytes(data, 1, int32_t(count)) != int32_t(count)) m_failed = true;
  }
  bool ReadBytes(void* data, uint32_t count) override {
    if (count > BytesLeft()) return false;
    return m_buffer->ReadBytes(data, 1, int32_t(count)) == int32_t(count);
  }
  uint64_t BytesLeft() const override {
    const int64_t left = int64_t(m_buffer->m_Size) - m_buffer->m_Position;
    return left > 0 ? uint64_t(left) : 0;
  }
  bool Failed() const { return m_failed; }

 private:
  IBuffer* m_buffer;
  bool m_failed = false;
};

// What game_load and game_load_buffer queued: a file's bytes, or a buffer id
// looked up only when the load runs.
struct QueuedLoad {
  bool fileQueued = false;
  std::vector<uint8_t> fileBytes;
  int32_t bufferId = -1;
} s_queue;

bool debuggingLayerGame() {
  return g_GameHeader.layerFormat && g_GameHeader.debuggerDisabled == 0 && g_RunHooks.debugAddTag != nullptr;
}

// The header values, read into a copy before anything of the game changes.
struct SavedHeader {
  int32_t gameId, room, request, transition;
  int32_t score, showScore, scoreCaptionSet;
  char* scoreCaption;
  int32_t lives, showLives;
  char* livesCaption;
  double health;
  int32_t showHealth;
  char* healthCaption;
  int32_t cursorSprite, frameCounter, automaticDraw;
};

void freeCaptions(SavedHeader* h) {
  MemFree(h->scoreCaption);
  MemFree(h->livesCaption);
  MemFree(h->healthCaption);
  h->scoreCaption = h->livesCaption = h->healthCaption = nullptr;
}

void writeHeader(IValueStream* stream) {
  const RunGameState& g = g_GameState;
  SavedWriter w{stream};
  w.i(kSavedGameMagic);
  w.i(g_GameHeader.gameId);
  w.i(g_RoomIndex);
  w.i(g.newRoomRequest);
  w.i(g.transitionKind);
  w.i(int32_t(g.score));
  w.flag(g.scoreShown);
  w.flag(g.scoreCaptionSet);
  w.t(g.scoreCaption);
  w.i(int32_t(g.lives));
  w.flag(g.livesShown);
  w.t(g.livesCaption);
  stream->WriteBytes(&g.health, 8);
  w.flag(g.healthShown);
  w.t(g.healthCaption);
  w.i(g.cursorSprite);
  w.i(int32_t(g.frameCounter));
  w.flag(g.automaticDraw);
}

bool readHeader(IValueStream* stream, SavedHeader* h, char* why, size_t whySize) {
  SavedReader r{stream};
  *h = SavedHeader{};
  const int32_t magic = r.i();
  if (!r.ok || magic != kSavedGameMagic) {
    std::snprintf(why, whySize, "not a saved game (first word %d, expected %d)", magic, kSavedGameMagic);
    return false;
  }
  h->gameId = r.i();
  h->room = r.i();
  h->request = r.i();
  h->transition = r.i();
  h->score = r.i();
  h->showScore = r.i();
  h->scoreCaptionSet = r.i();
  h->scoreCaption = r.t();
  h->lives = r.i();
  h->showLives = r.i();
  h->livesCaption = r.t();
  if (r.ok && !stream->ReadBytes(&h->health, 8)) r.ok = false;
  h->showHealth = r.i();
  h->healthCaption = r.t();
  h->cursorSprite = r.i();
  h->frameCounter = r.i();
  h->automaticDraw = r.i();
  if (!r.ok) {
    freeCaptions(h);
    std::snprintf(why, whySize, "its header is cut short");
    return false;
  }
  return true;
}

// A request the frame loop can act on: none, a room, or one of the codes.
bool validRequest(int32_t request) {
  if (request >= 0) return request < Room_Count();
  return request == -1 || request == -100 || request == -200 || request == -300 || request == -400;
}

void applyHeader(SavedHeader* h) {
  RunGameState& g = g_GameState;
  // The game id is taken as stored, not compared: saves move between builds.
  g_GameHeader.gameId = h->gameId;
  g.newRoomRequest = h->request;
  g.transitionKind = h->transition;
  g.score = h->score;
  g.scoreShown = h->showScore != 0;
  g.scoreCaptionSet = h->scoreCaptionSet != 0;
  g.lives = h->lives;
  g.livesShown = h->showLives != 0;
  g.health = h->health;
  g.healthShown = h->showHealth != 0;
  // An empty stored caption is an unset one; the new texts replace the old.
  MemFree(g.scoreCaption);
  MemFree(g.livesCaption);
  MemFree(g.healthCaption);
  g.scoreCaption = h->scoreCaption;
  g.livesCaption = h->livesCaption;
  g.healthCaption = h->healthCaption;
  h->scoreCaption = h->livesCaption = h->healthCaption = nullptr;
  g.cursorSprite = h->cursorSprite;
  g.frameCounter = h->frameCounter;
  g.automaticDraw = h->automaticDraw != 0;
}

// Walks the globals block without keeping anything, so that the later
// sections can be checked before Globals_Load changes the globals.
bool checkGlobals(IValueStream* stream, char* why, size_t whySize) {
  SavedReader r{stream};
  const int32_t count = r.i();
  if (!r.ok) {
    std::snprintf(why, whySize, "its globals block is cut short");
    return false;
  }
  if (count != Globals_Count()) {
    std::snprintf(why, whySize, "Save game format has changed (%d globals saved, the game has %d)", count,
                  Globals_Count());
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    RValue v;
    RValue_InitUnset(&v);
    const bool ok = RValue_Deserialise(&v, stream);
    RValue_Free(&v);
    if (!ok) {
      std::snprintf(why, whySize, "global %d does not read", i);
      return false;
    }
  }
  const int32_t flags = r.count(4);
  for (int32_t i = 0; i < flags && r.ok; ++i) (void)r.i();
  if (!r.ok) {
    std::snprintf(why, whySize, "its globals' flags are cut short or do not fit the data");
    return false;
  }
  return true;
}

// Reads a whole state from `in` (an alignment-1 buffer at the state's
// start). Every section is read and checked first; the game changes only
// once all of it has read.
bool loadState(IBuffer* in, char* why, size_t whySize) {
  BufferStream stream(in);
  SavedHeader header;
  if (!readHeader(&stream, &header, why, whySize)) return false;
  auto refuse = [&](SavedRooms* rooms) {
    freeCaptions(&header);
    SavedRooms_Discard(rooms);
    return false;
  };
  if (!validRequest(header.request)) {
    std::snprintf(why, whySize, "its room request %d names no room", header.request);
    return refuse(nullptr);
  }
  const int32_t globalsAt = in->m_Position;
  if (!checkGlobals(&stream, why, whySize)) return refuse(nullptr);
  const int32_t camerasAt = in->m_Position;
  {
    CCameraManager scratch;
    if (!scratch.Deserialise(in)) {
      std::snprintf(why, whySize, "its cameras block is cut short or malformed");
      return refuse(nullptr);
    }
  }
  SavedRooms* rooms = SavedRooms_Read(&stream, why, whySize);
  if (rooms == nullptr) return refuse(nullptr);
  if (!SavedRooms_HasRoom(rooms, header.room)) {
    std::snprintf(why, whySize, "its current room %d is not among the saved rooms", header.room);
    return refuse(rooms);
  }
  // The virtual keys come last and change nothing unless they read whole:
  // loading them is the first change.
  if (!VirtualKey_LoadState(in)) {
    std::snprintf(why, whySize, "its virtual keys block is cut short or malformed");
    return refuse(rooms);
  }
  in->m_Position = globalsAt;
  const bool globalsLoaded = Globals_Load(&stream);
  in->m_Position = camerasAt;
  const bool camerasLoaded = CameraManager.Deserialise(in);
  // Both were read whole above.
  if (!globalsLoaded || !camerasLoaded) g_OutputConsole->Output("game_load: a checked block did not load\n");
  applyHeader(&header);
  SavedRooms_Commit(rooms, header.room);
  return true;
}

}  // namespace

bool SaveGameToBuffer(int32_t id) {
  IBuffer* target = Buffer_Get(id);
  if (target == nullptr) return false;
  // The state goes through an alignment-1 buffer of its own, so its bytes
  // are the same whatever the target's alignment.
  Buffer_Standard state(kSaveBufferBytes, buffer_grow, 1);
  BufferStream stream(&state);
  writeHeader(&stream);
  Globals_Save(&stream);
  CameraManager.Serialise(&state);
  if (SavedRooms_UsePhysics()) Error_Show("ERROR: game_save unavailable for rooms using physics", true);
  SavedRooms_Write(&stream);
  VirtualKey_SaveState(&state);
  // A new buffer counts all of its bytes as used: the state is what the
  // writes reached.
  const int32_t length = state.m_Position;
  if (stream.Failed() || target->WriteBytes(state.m_pData, 1, length) != length) {
    g_OutputConsole->Output("game_save_buffer: the saved state (%d bytes) did not fit buffer %d\n", length, id);
  }
  if (debuggingLayerGame()) g_RunHooks.debugAddTag(2, "Save game");
  return true;
}

void SaveGameToFile(const char* name) {
  const int32_t id = Buffer_Create(kSaveBufferBytes, buffer_grow, 1);
  IBuffer* buffer = Buffer_Get(id);
  if (buffer == nullptr) return;
  SaveGameToBuffer(id);
  const uint32_t length = uint32_t(buffer->m_Position);
  // The writer puts the bytes beside the file and renames them over it only
  // when every byte went, so a failed save leaves the older one whole.
  if (!LoadSave_WriteSaveFile(name, buffer->m_pData, length)) {
    g_OutputConsole->Output("game_save: could not write %s\n", name != nullptr ? name : "(null)");
  }
  Buffer_Delete(id);
}

void LoadGameFromFile(const char* name) {
  if (name == nullptr) {
    g_OutputConsole->Output("WARNING: Game load failed, null filename passed\n");
    return;
  }
  if (s_queue.fileQueued) {
    g_OutputConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    return;
  }
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveOrBundleFile(name, &size);
  if (data == nullptr) {
    g_OutputConsole->Output("WARNING: Game load failed, %s not found\n", name);
    return;
  }
  s_queue.fileBytes.assign(data, data + size);
  MemFree(data);
  s_queue.fileQueued = true;
  s_queue.bufferId = -1;
  if (debuggingLayerGame()) g_RunHooks.debugAddTag(2, "Load game");
}

void QueueGameLoad(int32_t id) {
  if (s_queue.fileQueued) {
    g_OutputConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    return;
  }
  if (Buffer_Get(id) == nullptr) {
    g_OutputConsole->Output("WARNING: No buffer available for %d\n", id);
    return;
  }
  s_queue.bufferId = id;
  if (debuggingLayerGame()) g_RunHooks.debugAddTag(2, "Load game");
}

void LoadQueuedGame() {
  if (!s_queue.fileQueued && s_queue.bufferId < 0) return;
  std::vector<uint8_t> bytes;
  if (s_queue.fileQueued) {
    bytes.swap(s_queue.fileBytes);
  } else {
    IBuffer* source = Buffer_Get(s_queue.bufferId);
    if (source == nullptr) {
      g_OutputConsole->Output("WARNING: No buffer available for %d\n", s_queue.bufferId);
      s_queue.bufferId = -1;
      return;
    }
    // Read from the buffer's position, through a copy: the game's buffer may
    // wrap or change while the load runs its checks.
    const int32_t from = std::clamp(source->m_Position, 0, source->m_Size);
    bytes.assign(source->m_pData + from, source->m_pData + source->m_Size);
  }
  s_queue = QueuedLoad{};
  if (bytes.size() > size_t(BUFFER_MAX_BYTES)) {
    g_OutputConsole->Output("WARNING: Game load failed, %zu bytes is larger than any saved game\n", bytes.size());
    return;
  }
  Buffer_Standard in(bytes.data(), int32_t(bytes.size()), buffer_fixed, 1, false);
  char why[256];
  if (!loadState(&in, why, sizeof why)) g_OutputConsole->Output("WARNING: Game load failed, %s\n", why);
}

void SavedGame_InstallRunnerWiring() {
  WorldServices& w = g_WorldServices;
  w.saveGameToFile = SaveGameToFile;
  w.loadGameFromFile = LoadGameFromFile;
  w.saveGameToBuffer = [](int32_t id) { SaveGameToBuffer(id); };
  w.loadGameFromBuffer = QueueGameLoad;
  g_RunHooks.savedGameWork = LoadQueuedGame;
  g_RunHooks.loadQueuedGame = LoadQueuedGame;
}
