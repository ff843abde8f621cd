#include "services/steam/standin/standin_config.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>

namespace {

// One reader of one section; it reports the first wrong kind.
class Reader {
 public:
  explicit Reader(std::string* error) : m_error(error) {}

  bool ok() const { return m_error->empty(); }

  json_object* member(json_object* object, const char* key, json_type type) {
    json_object* v = nullptr;
    if (object == nullptr || !json_object_object_get_ex(object, key, &v) || v == nullptr) return nullptr;
    if (!json_object_is_type(v, type)) {
      fail(std::string("\"") + key + "\" has the wrong kind");
      return nullptr;
    }
    return v;
  }
  void text(json_object* object, const char* key, std::string* out) {
    if (json_object* v = member(object, key, json_type_string)) *out = json_object_get_string(v);
  }
  void flag(json_object* object, const char* key, bool* out) {
    if (json_object* v = member(object, key, json_type_boolean)) *out = json_object_get_boolean(v) != 0;
  }
  template <typename T>
  void number(json_object* object, const char* key, T* out) {
    if (json_object* v = member(object, key, json_type_int)) *out = T(json_object_get_uint64(v));
  }
  void real(json_object* object, const char* key, float* out) {
    json_object* v = nullptr;
    if (object == nullptr || !json_object_object_get_ex(object, key, &v) || v == nullptr) return;
    if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double)) {
      fail(std::string("\"") + key + "\" is not a number");
      return;
    }
    *out = float(json_object_get_double(v));
  }
  // A Steam id: a number, or its decimal text (an object key).
  bool steamId(json_object* v, const char* text, uint64_t* out) {
    if (text != nullptr) {
      errno = 0;
      char* end = nullptr;
      *out = std::strtoull(text, &end, 10);
      if (errno != 0 || end == text || *end != '\0') return fail(std::string("bad Steam id \"") + text + "\"");
      return true;
    }
    if (!json_object_is_type(v, json_type_int)) return fail("a Steam id is not a number");
    *out = json_object_get_uint64(v);
    return true;
  }
  bool fail(const std::string& why) {
    if (m_error->empty()) *m_error = why;
    return false;
  }

 private:
  std::string* m_error;
};

void readUser(Reader& r, json_object* s, StandinConfig::User* u) {
  r.flag(s, "logged_on", &u->loggedOn);
  r.number(s, "steam_id", &u->steamId);
}

void readFriends(Reader& r, json_object* s, StandinConfig::Friends* f) {
  r.text(s, "persona", &f->persona);
  if (json_object* names = r.member(s, "names", json_type_object)) {
    json_object_object_foreach(names, key, v) {
      uint64_t id = 0;
      if (!r.steamId(nullptr, key, &id)) return;
      if (!json_object_is_type(v, json_type_string)) return (void)r.fail("a friend's name is not a text");
      f->names[id] = json_object_get_string(v);
    }
  }
  if (json_object* list = r.member(s, "to_fetch", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      uint64_t id = 0;
      if (!r.steamId(json_object_array_get_idx(list, i), nullptr, &id)) return;
      f->toFetch.insert(id);
    }
  }
  if (json_object* list = r.member(s, "overlay", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* e = json_object_array_get_idx(list, i);
      if (!json_object_is_type(e, json_type_object)) return (void)r.fail("an overlay event is not an object");
      StandinOverlayEvent event{1, true};
      r.number(e, "run", &event.run);
      r.flag(e, "active", &event.active);
      f->overlay.push_back(event);
    }
  }
}

void readUtils(Reader& r, json_object* s, StandinConfig::Utils* u) {
  r.number(s, "app_id", &u->appId);
  r.flag(s, "overlay_enabled", &u->overlayEnabled);
}

void readApps(Reader& r, json_object* s, StandinConfig::Apps* a) {
  r.text(s, "language", &a->language);
  r.text(s, "available", &a->available);
}

void readStatValues(Reader& r, json_object* s, StandinStatValues* v) {
  if (json_object* o = r.member(s, "ints", json_type_object)) {
    json_object_object_foreach(o, key, value) {
      if (!json_object_is_type(value, json_type_int)) return (void)r.fail("an int stat is not a whole number");
      v->ints[key] = json_object_get_int(value);
    }
  }
  const struct {
    const char* key;
    std::map<std::string, float>* out;
  } reals[] = {{"floats", &v->floats}, {"avg_rates", &v->avgRates}};
  for (const auto& kind : reals) {
    if (json_object* o = r.member(s, kind.key, json_type_object)) {
      json_object_object_foreach(o, key, value) {
        (void)value;
        float f = 0;
        r.real(o, key, &f);
        (*kind.out)[key] = f;
      }
    }
  }
  if (json_object* o = r.member(s, "achievements", json_type_object)) {
    json_object_object_foreach(o, key, value) {
      (void)value;
      bool achieved = false;
      r.flag(o, key, &achieved);
      v->achievements[key] = achieved;
    }
  }
}

void readStats(Reader& r, json_object* s, StandinConfig::Stats* st) {
  readStatValues(r, s, &st->values);
  r.text(s, "file", &st->file);
  if (json_object* v = r.member(s, "receive_result", json_type_int)) st->receiveResult = json_object_get_int(v);
  if (json_object* v = r.member(s, "game_id", json_type_int)) st->gameId = json_object_get_int64(v);
  if (json_object* list = r.member(s, "store", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* e = json_object_array_get_idx(list, i);
      if (!json_object_is_type(e, json_type_object)) return (void)r.fail("a store outcome is not an object");
      StandinStoreOutcome outcome;
      r.flag(e, "returns", &outcome.returns);
      if (json_object* v = r.member(e, "result", json_type_int)) outcome.result = json_object_get_int(v);
      st->store.push_back(outcome);
    }
  }
}

void readLeaderboards(Reader& r, json_object* s, std::vector<StandinLeaderboard>* boards) {
  if (s == nullptr) return;
  json_object_object_foreach(s, key, board) {
    if (!json_object_is_type(board, json_type_object)) return (void)r.fail("a leaderboard is not an object");
    StandinLeaderboard b;
    b.name = key;
    r.number(board, "sort", &b.sort);
    r.number(board, "display", &b.display);
    if (json_object* list = r.member(board, "entries", json_type_array)) {
      for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* e = json_object_array_get_idx(list, i);
        if (!json_object_is_type(e, json_type_object)) return (void)r.fail("an entry is not an object");
        StandinLeaderboardEntry entry;
        r.number(e, "steam_id", &entry.steamId);
        if (json_object* v = r.member(e, "score", json_type_int)) entry.score = json_object_get_int(v);
        r.number(e, "ugc", &entry.ugc);
        if (json_object* words = r.member(e, "details", json_type_array)) {
          for (size_t w = 0; w < json_object_array_length(words); ++w) {
            entry.details.push_back(json_object_get_int(json_object_array_get_idx(words, w)));
          }
        }
        b.entries.push_back(entry);
      }
    }
    boards->push_back(b);
  }
}

void readCloud(Reader& r, json_object* s, StandinConfig::Cloud* c) {
  r.text(s, "folder", &c->folder);
  r.number(s, "quota_total", &c->quotaTotal);
  r.number(s, "quota_available", &c->quotaAvailable);
  r.flag(s, "account_enabled", &c->accountEnabled);
  r.flag(s, "app_enabled", &c->appEnabled);
  if (json_object* v = r.member(s, "share_result", json_type_int)) c->shareResult = json_object_get_int(v);
  if (json_object* v = r.member(s, "publish_result", json_type_int)) c->publishResult = json_object_get_int(v);
  if (json_object* list = r.member(s, "share_results", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      c->shareResults.push_back(json_object_get_int(json_object_array_get_idx(list, i)));
    }
  }
  if (json_object* list = r.member(s, "not_persisted", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* e = json_object_array_get_idx(list, i);
      if (!json_object_is_type(e, json_type_string)) return (void)r.fail("a file name is not a text");
      c->notPersisted.insert(json_object_get_string(e));
    }
  }
}

void readScreenshots(Reader& r, json_object* s, StandinConfig::Screenshots* sc) {
  if (json_object* list = r.member(s, "requests", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      sc->requests.push_back(json_object_get_int(json_object_array_get_idx(list, i)));
    }
  }
}

void readUgcItem(Reader& r, json_object* e, StandinUgcItem* item) {
  r.number(e, "id", &item->id);
  r.flag(e, "subscribed", &item->subscribed);
  r.number(e, "state", &item->state);
  r.text(e, "folder", &item->folder);
  r.number(e, "size_on_disk", &item->sizeOnDisk);
  r.number(e, "bytes_downloaded", &item->bytesDownloaded);
  r.number(e, "bytes_total", &item->bytesTotal);
  r.flag(e, "download_info", &item->downloadInfo);
  r.flag(e, "readable", &item->readable);
  if (json_object* v = r.member(e, "details_result", json_type_int)) item->detailsResult = json_object_get_int(v);
  r.text(e, "title", &item->title);
  r.text(e, "description", &item->description);
  r.text(e, "tags", &item->tags);
  r.text(e, "file_name", &item->fileName);
  r.text(e, "url", &item->url);
  r.number(e, "owner", &item->owner);
  r.number(e, "time_created", &item->timeCreated);
  r.number(e, "time_updated", &item->timeUpdated);
  r.number(e, "votes_up", &item->votesUp);
  r.number(e, "votes_down", &item->votesDown);
  if (json_object* v = r.member(e, "file_size", json_type_int)) item->fileSize = json_object_get_int(v);
  r.real(e, "score", &item->score);
}

void readUgc(Reader& r, json_object* s, StandinConfig::Ugc* u) {
  r.flag(s, "missing", &u->missing);
  if (json_object* list = r.member(s, "items", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* e = json_object_array_get_idx(list, i);
      if (!json_object_is_type(e, json_type_object)) return (void)r.fail("an item is not an object");
      StandinUgcItem item;
      readUgcItem(r, e, &item);
      u->items.push_back(item);
    }
  }
  if (json_object* list = r.member(s, "events", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* e = json_object_array_get_idx(list, i);
      if (!json_object_is_type(e, json_type_object)) return (void)r.fail("an item event is not an object");
      StandinUgcEvent event;
      r.number(e, "run", &event.run);
      r.text(e, "kind", &event.kind);
      r.number(e, "id", &event.id);
      if (json_object* v = r.member(e, "app_id", json_type_int)) event.appId = json_object_get_int64(v);
      u->events.push_back(event);
    }
  }
  const struct {
    const char* key;
    int32_t* out;
  } results[] = {{"query_result", &u->queryResult},         {"create_result", &u->createResult},
                 {"submit_result", &u->submitResult},       {"subscribe_result", &u->subscribeResult},
                 {"unsubscribe_result", &u->unsubscribeResult}, {"progress_status", &u->progressStatus},
                 {"download_result", &u->downloadResult}};
  for (const auto& result : results) {
    if (json_object* v = r.member(s, result.key, json_type_int)) *result.out = json_object_get_int(v);
  }
  r.number(s, "created_id", &u->createdId);
  r.flag(s, "legal_agreement", &u->legalAgreement);
  r.number(s, "progress_processed", &u->progressProcessed);
  r.number(s, "progress_total", &u->progressTotal);
  r.text(s, "download_file", &u->downloadFile);
  r.text(s, "download_name", &u->downloadName);
}

void readCallbacks(Reader& r, json_object* s, StandinConfig::Callbacks* c) {
  if (json_object* delays = r.member(s, "delays", json_type_object)) {
    json_object_object_foreach(delays, key, v) {
      if (!json_object_is_type(v, json_type_int)) return (void)r.fail("a delay is not a number");
      c->delays[int32_t(std::atoi(key))] = json_object_get_int(v);
    }
  }
  if (json_object* list = r.member(s, "io_failures", json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      c->ioFailures.insert(json_object_get_int(json_object_array_get_idx(list, i)));
    }
  }
  if (json_object* first = r.member(s, "io_failures_first", json_type_object)) {
    json_object_object_foreach(first, key, v) {
      if (!json_object_is_type(v, json_type_int)) return (void)r.fail("a failure count is not a number");
      c->ioFailuresFirst[int32_t(std::atoi(key))] = json_object_get_int(v);
    }
  }
}

}  // namespace

bool Standin_ReadConfig(const std::string& path, StandinConfig* config, std::string* error) {
  error->clear();
  json_object* root = json_object_from_file(path.c_str());
  if (root == nullptr) {
    *error = path + ": " + json_util_get_last_err();
    return false;
  }
  Reader r(error);
  if (!json_object_is_type(root, json_type_object)) {
    r.fail("the settings are not an object");
  } else {
    r.flag(root, "init_safe", &config->initSafe);
    r.text(root, "log", &config->logPath);
    r.text(root, "marker", &config->markerPath);
    r.text(root, "warning", &config->warning);
    readUser(r, r.member(root, "user", json_type_object), &config->user);
    readFriends(r, r.member(root, "friends", json_type_object), &config->friends);
    readUtils(r, r.member(root, "utils", json_type_object), &config->utils);
    readApps(r, r.member(root, "apps", json_type_object), &config->apps);
    readCallbacks(r, r.member(root, "callbacks", json_type_object), &config->callbacks);
    readStats(r, r.member(root, "stats", json_type_object), &config->stats);
    readLeaderboards(r, r.member(root, "leaderboards", json_type_object), &config->leaderboards);
    readCloud(r, r.member(root, "cloud", json_type_object), &config->cloud);
    readScreenshots(r, r.member(root, "screenshots", json_type_object), &config->screenshots);
    readUgc(r, r.member(root, "ugc", json_type_object), &config->ugc);
  }
  json_object_put(root);
  if (!r.ok()) *error = path + ": " + *error;
  return r.ok();
}

bool Standin_ReadStats(const std::string& path, StandinStatValues* values, std::string* error) {
  error->clear();
  json_object* root = json_object_from_file(path.c_str());
  if (root == nullptr) {
    *error = path + ": " + json_util_get_last_err();
    return false;
  }
  Reader r(error);
  StandinStatValues read;
  if (json_object_is_type(root, json_type_object)) {
    readStatValues(r, root, &read);
  } else {
    r.fail("the stats are not an object");
  }
  json_object_put(root);
  if (r.ok()) *values = read;
  return r.ok();
}

bool Standin_WriteStats(const std::string& path, const StandinStatValues& values) {
  json_object* root = json_object_new_object();
  json_object* ints = json_object_new_object();
  for (const auto& [name, v] : values.ints) json_object_object_add(ints, name.c_str(), json_object_new_int(v));
  json_object_object_add(root, "ints", ints);
  const struct {
    const char* key;
    const std::map<std::string, float>* values;
  } reals[] = {{"floats", &values.floats}, {"avg_rates", &values.avgRates}};
  for (const auto& kind : reals) {
    json_object* o = json_object_new_object();
    for (const auto& [name, v] : *kind.values) json_object_object_add(o, name.c_str(), json_object_new_double(v));
    json_object_object_add(root, kind.key, o);
  }
  json_object* achievements = json_object_new_object();
  for (const auto& [name, v] : values.achievements) {
    json_object_object_add(achievements, name.c_str(), json_object_new_boolean(v ? 1 : 0));
  }
  json_object_object_add(root, "achievements", achievements);
  const bool ok = json_object_to_file(path.c_str(), root) == 0;
  json_object_put(root);
  return ok;
}
