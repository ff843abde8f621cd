// The text game source: sections of key lines and inline assembly, turned
// into a GameBuilder. The format is described in tools/gamepack/README.md.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/text.h"

namespace gamepack {

// A game data file and, when the source has source texts or line tables,
// its debug-information file.
struct BuildResult {
  Bytes data;
  Bytes debugInfo;  // empty when there is none
  // Code that builds but will not do what it says, "FILE:LINE: text".
  std::vector<std::string> warnings;
  // Files written beside the game: name and bytes (audio group files).
  std::vector<std::pair<std::string, Bytes>> sideFiles;
};

// Parses and builds; errors throw Error "file:line: what is wrong".
BuildResult BuildFromSource(std::string_view text, const std::string& fileName = "<source>");
// Fills a builder from a source without building, so callers can add more.
void LoadSource(GameBuilder& builder, std::string_view text, const std::string& fileName = "<source>");

// ---- For section handlers (one per section kind) ----

struct InlineCode {
  std::string text;     // the lines between "KEY ... {" and "}"
  int firstLine = 0;
};

struct SourceLine {
  int line = 0;
  std::vector<Token> tokens;        // without the trailing "{"
  std::optional<InlineCode> code;   // for a line that opened a block
};

struct Section {
  std::string kind;                 // [kind name]
  std::string name;                 // may be empty
  int line = 0;
  std::vector<SourceLine> lines;    // key lines (sections whose body is not code)
  std::string body;                 // the body of code-bodied sections ([code NAME])
  int bodyLine = 0;
};

class SourceContext {
 public:
  SourceContext(GameBuilder& b, std::string file) : builder(b), fileName(std::move(file)) {}
  GameBuilder& builder;
  std::string fileName;
  [[noreturn]] void Fail(int line, const std::string& message) const;
  // Work that needs every section read first (references by name).
  void Defer(std::function<void()> f) { deferred.push_back(std::move(f)); }
  std::vector<std::function<void()>> deferred;

  // Readers of one key line's values; they fail with the line's number.
  int64_t Int(const SourceLine& l, size_t i, int64_t lo, int64_t hi) const;
  uint64_t U64(const SourceLine& l, size_t i) const;
  double Real(const SourceLine& l, size_t i) const;
  bool Bool(const SourceLine& l, size_t i) const;
  // A quoted text, or the bare word none for "no text" (offset 0).
  std::optional<std::string> OptText(const SourceLine& l, size_t i) const;
  std::string Text(const SourceLine& l, size_t i) const;   // quoted or bare
  void Count(const SourceLine& l, size_t lo, size_t hi) const;  // values after the key
  // The bytes of a file named relative to the source file's folder.
  Bytes ReadBesideSource(const SourceLine& l, const std::string& name) const;
  // Adds an inline code block as a code entry and returns its index.
  int AddInlineCode(const std::string& name, const InlineCode& code);
};

}  // namespace gamepack
