// Atlas text: pages, each a file name followed by its header lines, then its
// regions, each a name followed by indented "key: value" lines; a blank line
// ends a page (FORMAT.md).
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "graphics/skel/skel.h"

namespace skel {

namespace {

// Parses atlas text line by line into pages and regions, then works out each region's texture
// coordinates. FromText tracks the open page and region: the first line after a blank names a
// page, a line without a colon starts a region, and other lines set values on whichever is open.
// The load callback runs when a page's header ends, so it sees the parsed size and may change it
// before coordinates are computed. Pages are held by unique_ptr, so the pointers in regions stay
// valid as the list grows.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Up to `count` comma-separated integers; false when one is not a number or
// there are more or fewer.
bool ints(std::string_view text, int* out, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t comma = text.find(',');
    // The last part takes all the remaining text, so "3,4,5" read as two numbers fails: strtol
    // stops at the comma in "4,5".
    const std::string part(trim(i + 1 < count ? text.substr(0, comma) : text));
    if (part.empty() || (i + 1 < count && comma == std::string_view::npos)) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(part.c_str(), &end, 10);
    // The limit also keeps later sums such as x plus width well inside an int.
    if (*end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    out[i] = int(v);
    if (i + 1 < count) text.remove_prefix(comma + 1);
  }
  return true;
}

void computeUVs(AtlasRegion& r) {
  const float w = float(r.page->width), h = float(r.page->height);
  if (w <= 0 || h <= 0) return;  // a page whose image could not be read: texture 0, coordinates 0
  // A rotated region covers its sides swapped on the page: 30 by 50 takes up 50 by 30.
  const int pw = r.rotate ? r.height : r.width, ph = r.rotate ? r.width : r.height;
  r.u = float(r.x) / w;
  r.v = float(r.y) / h;
  r.u2 = float(r.x + pw) / w;
  r.v2 = float(r.y + ph) / h;
}

}  // namespace

Atlas::~Atlas() {
  if (callbacks_.freeTexture == nullptr) return;
  for (auto& p : pages_) callbacks_.freeTexture(*p, callbacks_.user);
}

AtlasPage* Atlas::AddPage(const std::string& name) {
  pages_.push_back(std::make_unique<AtlasPage>());
  pages_.back()->name = name;
  return pages_.back().get();
}

AtlasRegion* Atlas::AddRegion(const std::string& name, AtlasPage* page) {
  regions_.push_back(std::make_unique<AtlasRegion>());
  regions_.back()->name = name;
  regions_.back()->page = page;
  return regions_.back().get();
}

const AtlasRegion* Atlas::FindRegion(const std::string& name) const {
  // Names may repeat; the earliest region in the text wins.
  for (const auto& r : regions_)
    if (r->name == name) return r.get();
  return nullptr;
}

std::unique_ptr<Atlas> Atlas::FromText(const char* text, size_t length, const std::string& folder,
                                       const AtlasCallbacks* callbacks, std::string* error) {
  auto atlas = std::make_unique<Atlas>();
  AtlasCallbacks cb = callbacks ? *callbacks : AtlasCallbacks{};
  AtlasPage* page = nullptr;
  bool pageHeader = false;  // still reading the page's own lines
  AtlasRegion* region = nullptr;
  int lineNumber = 0;
  // `error` is written without a null test, so callers must pass a string.
  auto fail = [&](const std::string& why) {
    *error = "atlas line " + std::to_string(lineNumber) + ": " + why;
    // Pages already given textures still free them.
    atlas->callbacks_ = cb;
    return nullptr;
  };
  // Called at the first region, at a blank line and at the end of the text; pageHeader limits the
  // load to once per page. The folder is joined as it stands, so it must bring its own separator.
  auto endHeader = [&] {
    if (page != nullptr && pageHeader && cb.loadTexture != nullptr) cb.loadTexture(*page, folder + page->name, cb.user);
    pageHeader = false;
  };
  std::string_view all(text, length);
  while (!all.empty()) {
    const size_t eol = all.find('\n');
    std::string_view line = trim(all.substr(0, eol));
    // A last line without a newline uses up the rest of the text, which ends the loop.
    all.remove_prefix(eol == std::string_view::npos ? all.size() : eol + 1);
    ++lineNumber;
    if (line.empty()) {
      endHeader();
      page = nullptr;
      region = nullptr;
      continue;
    }
    const size_t colon = line.find(':');
    // Tested before the colon, so a page file name may contain one.
    if (page == nullptr) {
      page = atlas->AddPage(std::string(line));
      pageHeader = true;
      continue;
    }
    if (colon == std::string_view::npos) {
      endHeader();
      region = atlas->AddRegion(std::string(line), page);
      continue;
    }
    const std::string_view key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    int v[4];
    if (region == nullptr) {
      if (key == "size") {
        if (!ints(value, v, 2) || v[0] < 0 || v[1] < 0) return fail("page size is not two sizes");
        page->width = v[0];
        page->height = v[1];
      }
      continue;  // format, filter, repeat: the program's textures decide these
    }
    if (key == "rotate") {
      region->rotate = value == "true" || value == "90";
    } else if (key == "xy" || key == "size" || key == "orig" || key == "offset") {
      if (!ints(value, v, 2)) return fail(std::string(key) + " is not two integers");
      if (key == "xy") region->x = v[0], region->y = v[1];
      else if (key == "size") region->width = v[0], region->height = v[1];
      else if (key == "orig") region->originalWidth = v[0], region->originalHeight = v[1];
      else region->offsetX = v[0], region->offsetY = v[1];
      // Only sizes must not be negative; positions and offsets may be.
      if (key == "size" && (v[0] < 0 || v[1] < 0)) return fail("region size is negative");
    } else if (key == "index") {
      if (!ints(value, v, 1)) return fail("index is not an integer");
      region->index = v[0];
    }  // split and pad describe nine-patches, which nothing here draws
  }
  endHeader();
  for (auto& r : atlas->regions_) {
    // Without an "orig" line the region counts as untrimmed, so its packed size is also its
    // original size.
    if (r->originalWidth == 0 && r->originalHeight == 0) {
      r->originalWidth = r->width;
      r->originalHeight = r->height;
    }
    // Done last because the values it needs can come in any order and the page size may come from
    // the callback.
    computeUVs(*r);
  }
  // Handed over on success as on failure, so the destructor frees the textures either way.
  atlas->callbacks_ = cb;
  return atlas;
}

}  // namespace skel
