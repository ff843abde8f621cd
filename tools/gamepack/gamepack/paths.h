// Paths and time lines: the PATH chunk (kind, closed, precision and control
// points per path) and the TMLN chunk (moments, each a step time with an
// action list whose one action runs a code entry).
//
//   auto& p = builder.Extension<gamepack::Paths>();
//   p.AddPath({.name = "pth_square", .points = {{0, 0, 100}, {64, 0, 100}}});
//   auto& t = builder.Extension<gamepack::TimeLines>();
//   t.AddTimeLine({.name = "tl_main", .moments = {{0, "tl_main_0"}}});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"

namespace gamepack {

struct PathControlPoint {
  float x = 0, y = 0, speed = 100;
};

struct PathAsset {
  std::string name;
  bool hasName = true;   // false: the record's name offset is 0
  uint32_t kind = 0;     // 0 straight, 1 smooth; other values are written as they stand
  uint32_t closed = 0;
  uint32_t precision = 4;
  std::vector<PathControlPoint> points;
};

struct TimeLineMoment {
  int32_t time = 0;
  std::string codeName;  // code entry run by the moment's action
};

struct TimeLineAsset {
  std::string name;
  std::vector<TimeLineMoment> moments;  // written in the order given
};

class Paths : public ChunkExtension {
 public:
  // Slot = the next one, or the given index (gaps are written as offset 0);
  // registers asset "path".
  uint32_t AddPath(PathAsset path, std::optional<uint32_t> index = {});
  void Prepare(GameBuilder& game) override;
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<std::optional<PathAsset>> paths_;
};

class TimeLines : public ChunkExtension {
 public:
  // As AddPath; registers asset "timeline".
  uint32_t AddTimeLine(TimeLineAsset timeLine, std::optional<uint32_t> index = {});
  void Prepare(GameBuilder& game) override;
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<std::optional<TimeLineAsset>> timeLines_;
};

struct Section;
class SourceContext;
// [path NAME]: index N, kind straight|smooth|N, closed [on|off],
// precision N, no_name, point X Y [SPEED].
void PathSection(const Section& section, SourceContext& context);
// [timeline NAME]: index N, moment TIME { code } or moment TIME CODE_NAME.
void TimeLineSection(const Section& section, SourceContext& context);

}  // namespace gamepack
