#include "services/platform/achievement_cache.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "base/mutex.h"

namespace {

// The player id names the cache file; on this platform it is always this.
constexpr const char* kPlayerId = "player";

struct Entry {
  int32_t kind;
  std::string name;
  uint32_t value;
};

// The list in file order. Every call comes from the main thread; the lock
// keeps the family's named lock for a service thread that would send.
std::vector<Entry> s_entries;
Mutex s_lock("comsachievementcache");
bool s_available = false;

std::string fileName() { return std::string(kPlayerId) + "achievementcache.dat"; }

void putWord(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

uint32_t getWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void AchievementCache_Reset() {
  MutexLock hold(s_lock);
  s_entries.clear();
}

bool AchievementCache_Add(int32_t kind, const char* name, uint32_t value) {
  {
    MutexLock hold(s_lock);
    if (int32_t(s_entries.size()) > kAchievementCacheLimit - 1) return false;
    s_entries.push_back(Entry{kind, name != nullptr ? name : "", value});
  }
  return AchievementCache_Write();
}

bool AchievementCache_Write() {
  MutexLock hold(s_lock);
  if (s_entries.empty()) return true;
  std::vector<uint8_t> image;
  for (const Entry& e : s_entries) {
    putWord(&image, uint32_t(e.kind));
    image.insert(image.end(), e.name.begin(), e.name.end());
    image.push_back(0);
    putWord(&image, e.value);
  }
  return LoadSave_WriteSaveFile(fileName().c_str(), image.data(), uint32_t(image.size()));
}

void AchievementCache_Load() {
  if (!s_entries.empty()) return;
  uint32_t size = 0;
  uint8_t* image = LoadSave_ReadSaveFile(fileName().c_str(), &size);
  if (image == nullptr) return;
  // A record is the kind, a name ended by a NUL inside the image, and the
  // value: one cut short (or a name running to the end) ends the reading.
  uint32_t at = 0;
  while (size - at >= 4) {
    const uint32_t nameAt = at + 4;
    const void* nul = std::memchr(image + nameAt, 0, size - nameAt);
    if (nul == nullptr) break;
    const uint32_t valueAt = uint32_t(static_cast<const uint8_t*>(nul) - image) + 1;
    if (size - valueAt < 4) break;
    // Past the limit the adds are refused, and the rest is still walked.
    AchievementCache_Add(int32_t(getWord(image + at)), reinterpret_cast<const char*>(image + nameAt),
                         getWord(image + valueAt));
    at = valueAt + 4;
  }
  MemFree(image);
}

void AchievementCache_Flush() { AchievementCache_Write(); }

void AchievementCache_Step() {
  if (!s_available || s_entries.empty()) return;
  // An available service would be handed the entries here; none exists.
}

int32_t AchievementCache_Count() {
  MutexLock hold(s_lock);
  return int32_t(s_entries.size());
}

void Achievements_SetAvailable(bool available) { s_available = available; }
bool Achievements_Available() { return s_available; }
