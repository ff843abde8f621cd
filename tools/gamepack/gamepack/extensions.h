// Extension packages: the EXTN chunk. Each package holds files (a shared
// library each, with its initialisation and finalisation function names),
// and each file the functions game code calls by name, bound to the
// library's exports with their argument and result types.
//
//   auto& e = builder.Extension<gamepack::Extensions>();
//   e.AddPackage({.name = "ext_math", .files = {{.name = "ext.so", .functions = {{.name = "f", .id = 1}}}}});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/dump.h"
#include "gamepack/form_writer.h"
#include "gamepack/game_builder.h"

namespace gamepack {

struct ExtensionFunctionAsset {
  std::string name;                 // what game code calls
  int32_t id = 0;
  int32_t kind = 11;
  int32_t returnType = 2;           // 1 text, 2 number
  std::string externalName;         // the export; empty: the same as name
  std::vector<int32_t> argumentTypes;  // 1 text, 2 number; the count is their number
};

struct ExtensionFileAsset {
  std::string name;  // the library's file name
  int32_t kind = 1;
  std::optional<std::string> initName, finalName;
  std::vector<ExtensionFunctionAsset> functions;
};

struct ExtensionPackageAsset {
  std::string name;
  std::optional<std::string> folder, className;
  std::vector<ExtensionFileAsset> files;
};

class Extensions : public ChunkExtension {
 public:
  // Packages are written in the order added.
  void AddPackage(ExtensionPackageAsset package) { packages_.push_back(std::move(package)); }
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<ExtensionPackageAsset> packages_;
};

struct Section;
class SourceContext;
// [extension NAME]: folder TEXT, class TEXT, then per file
//   file NAME [kind N] [init NAME] [final NAME]
// followed by its functions
//   function NAME ID [kind N] [external NAME] [returns text|number|N] [args TYPE...]
void ExtensionSection(const Section& section, SourceContext& context);

// The EXTN chunk in the source form above (a package slot of offset 0 as a
// comment); records that leave the file are reported, not followed.
std::string DumpExtensionChunk(const FileView& file, const ChunkInfo& chunk);

}  // namespace gamepack
