/*
 * Turns [extension] sections of the text source into package records, writes those as the EXTN
 * chunk, and prints an EXTN chunk back in the same source form. The section parser hands one
 * finished package to the builder's extension object, which keeps packages in order until the
 * build asks it to write. The chunk is a tree of packages, files and functions: at each level a
 * count and a table of offsets come first, then the records the table points at. The dump follows
 * the same tree from file offsets and checks that each record lies inside the chunk before reading
 * its words.
 */
#include "gamepack/extensions.h"

#include "gamepack/assembler.h"
#include "gamepack/source.h"

namespace gamepack {

namespace {

// Writes `count` zero slots (fixed up later) and returns the first one's position.
size_t slots(ByteWriter& p, size_t count) {
  // The count word goes in front of the table, so the returned position is that of slot 0, and
  // slot i lies 4 * i bytes further on.
  p.U32(uint32_t(count));
  const size_t at = p.Size();
  for (size_t i = 0; i < count; ++i) p.U32(0);
  return at;
}

// The two type words are shorthand for 1 and 2; other tokens are read as a signed 32-bit number,
// so a type without a word can still be written.
int32_t typeOf(const SourceContext& c, const SourceLine& l, size_t i) {
  const std::string& t = l.tokens[i].text;
  if (t == "text") return 1;
  if (t == "number") return 2;
  return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX));
}

// Inverse of typeOf. The cast to signed makes 0xFFFFFFFF print as -1, which typeOf reads back to
// the same word.
std::string typeName(uint32_t t) { return t == 1 ? "text" : t == 2 ? "number" : std::to_string(int32_t(t)); }

// Reads "key value" pairs after the first `skip` values into `set`.
template <typename F>
void pairs(const SourceContext& c, const SourceLine& l, size_t skip, F set) {
  // Token 0 is the line's key, so the pairs begin at skip + 1. With skip 1, "file a.so kind 2"
  // calls set("kind", 3), where 3 is the index of the value token.
  for (size_t i = skip + 1; i < l.tokens.size(); i += 2) {
    // "args" takes the rest of the line, so it ends the pairs. Its callback gets the index of the
    // word itself, not of a value, and the caller reads on from the next token.
    if (l.tokens[i].text == "args") {
      set("args", i);
      return;
    }
    if (i + 1 >= l.tokens.size()) c.Fail(l.line, "'" + l.tokens[i].text + "' is missing a value");
    set(l.tokens[i].text, i + 1);
  }
}

}  // namespace

// Works depth first: each record is appended where the payload ends, and its table slot is pointed
// there just before. With no packages it adds no chunk and returns no tag, which keeps EXTN out of
// the builder's chunk list.
std::vector<std::string> Extensions::Write(GameBuilder&, FormWriter& writer, StringPool& pool) {
  if (packages_.empty()) return {};
  Chunk& c = writer.Add("EXTN");
  ByteWriter& p = c.Payload();
  const size_t packageTable = slots(p, packages_.size());
  for (size_t i = 0; i < packages_.size(); ++i) {
    const ExtensionPackageAsset& pk = packages_[i];
    // The target is this same chunk: only a payload position is known now, and it becomes a file
    // offset when the container is laid out.
    c.FixChunkOffsetAt(uint32_t(packageTable + 4 * i), c, uint32_t(p.Size()));
    c.StringOffset(pool, pk.name);
    c.OptStringOffset(pool, pk.folder);
    c.OptStringOffset(pool, pk.className);
    const size_t fileTable = slots(p, pk.files.size());
    for (size_t k = 0; k < pk.files.size(); ++k) {
      const ExtensionFileAsset& f = pk.files[k];
      c.FixChunkOffsetAt(uint32_t(fileTable + 4 * k), c, uint32_t(p.Size()));
      c.StringOffset(pool, f.name);
      c.OptStringOffset(pool, f.finalName);
      c.OptStringOffset(pool, f.initName);
      p.U32(uint32_t(f.kind));
      const size_t functionTable = slots(p, f.functions.size());
      for (size_t j = 0; j < f.functions.size(); ++j) {
        const ExtensionFunctionAsset& fn = f.functions[j];
        c.FixChunkOffsetAt(uint32_t(functionTable + 4 * j), c, uint32_t(p.Size()));
        c.StringOffset(pool, fn.name);
        p.U32(uint32_t(fn.id));
        p.U32(uint32_t(fn.kind));
        p.U32(uint32_t(fn.returnType));
        // An empty external name falls back to the function's own name. The pool stores a text
        // once, so both slots then lead to the same bytes.
        c.StringOffset(pool, fn.externalName.empty() ? fn.name : fn.externalName);
        p.U32(uint32_t(fn.argumentTypes.size()));
        for (int32_t t : fn.argumentTypes) p.U32(uint32_t(t));
      }
    }
  }
  return {"EXTN"};
}

// Reads the lines in order while building one package locally, and adds it to the builder after
// the last line. Line order matters, because a function line belongs to the nearest file line
// above it.
void ExtensionSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[extension] needs a name: [extension NAME]");
  ExtensionPackageAsset a;
  a.name = s.name;
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (l.code) c.Fail(l.line, "'" + k + "' takes no code block");
    if (k == "folder" || k == "class") {
      c.Count(l, 1, 1);
      (k == "folder" ? a.folder : a.className) = c.OptText(l, 1);
    } else if (k == "file") {
      // One name plus up to three key and value pairs gives the limit of 7.
      c.Count(l, 1, 7);
      ExtensionFileAsset f;
      f.name = c.Text(l, 1);
      pairs(c, l, 1, [&](const std::string& key, size_t i) {
        if (key == "kind") {
          f.kind = int32_t(c.Int(l, i, INT32_MIN, INT32_MAX));
        } else if (key == "init") {
          f.initName = c.OptText(l, i);
        } else if (key == "final") {
          f.finalName = c.OptText(l, i);
        } else {
          c.Fail(l.line, "unknown key '" + key + "' in file; known: kind init final");
        }
      });
      a.files.push_back(std::move(f));
    } else if (k == "function") {
      if (a.files.empty()) c.Fail(l.line, "'function' needs a 'file' line before it");
      c.Count(l, 2, 64);
      ExtensionFunctionAsset fn;
      fn.name = c.Text(l, 1);
      fn.id = int32_t(c.Int(l, 2, INT32_MIN, INT32_MAX));
      pairs(c, l, 2, [&](const std::string& key, size_t i) {
        if (key == "kind") {
          fn.kind = int32_t(c.Int(l, i, INT32_MIN, INT32_MAX));
        } else if (key == "external") {
          fn.externalName = c.Text(l, i);
        } else if (key == "returns") {
          fn.returnType = typeOf(c, l, i);
        } else if (key == "args") {
          // i is the position of the word "args", so the types start one token later; a bare
          // "args" leaves the list empty.
          for (size_t t = i + 1; t < l.tokens.size(); ++t) fn.argumentTypes.push_back(typeOf(c, l, t));
        } else {
          c.Fail(l.line, "unknown key '" + key + "' in function; known: kind external returns args");
        }
      });
      a.files.back().functions.push_back(std::move(fn));
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [extension]; known: folder class file function");
    }
  }
  c.builder.Extension<Extensions>().AddPackage(std::move(a));
}

// Returns text that ExtensionSection can read, with comment lines for slots and records it cannot
// follow. A bad record is skipped and its siblings are still printed. Texts are looked up in the
// whole file, because they lie outside this chunk.
std::string DumpExtensionChunk(const FileView& f, const ChunkInfo& chunk) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  const uint64_t end = uint64_t(chunk.Payload()) + chunk.length;
  // The record at `at` with `words` words, then `count` more: inside the chunk.
  auto fits = [&](uint64_t at, uint64_t words) { return at >= chunk.Payload() && at + 4 * words <= end; };
  // Dereferences the checked read without a test, so callers have to establish with fits that the
  // word is inside the chunk.
  auto word = [&](uint64_t at) { return *f.U32(at); };
  auto text = [&](uint64_t at) {
    const uint32_t off = word(at);
    if (off == 0) return std::string("none");
    auto t = f.TextAt(off);
    return t ? QuoteText(*t) : "<bad offset " + std::to_string(off) + ">";
  };
  auto bad = [&](const std::string& what, uint64_t at) { line("; " + what + " at " + std::to_string(at) + " leaves the chunk"); };
  // The first test covers the count word and the second the table it announces; the short circuit
  // keeps the count from being read before it is known to be there.
  if (!fits(chunk.Payload(), 1) || !fits(chunk.Payload() + 4, word(chunk.Payload()))) {
    line("");
    line("; EXTN: the package table leaves the chunk");
    return out;
  }
  const uint32_t n = word(chunk.Payload());
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = word(chunk.Payload() + 4 + 4 * i);
    line("");
    if (at == 0) {
      line("; EXTN package slot " + std::to_string(i) + " is empty");
      continue;
    }
    // A package record is four words (name, folder, class, file count) followed by the file table
    // at +16. The same two-step test is used for files, with five words and a table at +20, and
    // for functions, with six words and the argument types at +24.
    if (!fits(at, 4) || !fits(at + 16, word(at + 12))) {
      bad("package record", at);
      continue;
    }
    auto name = f.TextAt(word(at));
    line("[extension " + (name ? *name : std::string()) + "]");
    line("folder " + text(at + 4));
    line("class " + text(at + 8));
    for (uint32_t k = 0; k < word(at + 12); ++k) {
      const uint32_t fa = word(at + 16 + 4 * k);
      if (fa == 0 || !fits(fa, 5) || !fits(fa + 20, word(fa + 16))) {
        bad("file record", fa);
        continue;
      }
      // Stored order is name, final, init, kind. The printed order differs, which the parser
      // accepts because these are keyed pairs.
      line("file " + text(fa) + " kind " + std::to_string(int32_t(word(fa + 12))) + " init " + text(fa + 8) +
           " final " + text(fa + 4));
      for (uint32_t j = 0; j < word(fa + 16); ++j) {
        const uint32_t fn = word(fa + 20 + 4 * j);
        if (!fits(fn, 6) || !fits(fn + 24, word(fn + 20))) {
          bad("function record", fn);
          continue;
        }
        // "args" has to be printed last, since the parser takes each token after it as a type. A
        // function without arguments ends in a bare "args", which reads back as an empty list.
        std::string s = "function " + text(fn) + " " + std::to_string(int32_t(word(fn + 4))) + " kind " +
                        std::to_string(int32_t(word(fn + 8))) + " external " + text(fn + 16) + " returns " +
                        typeName(word(fn + 12)) + " args";
        for (uint32_t t = 0; t < word(fn + 20); ++t) s += " " + typeName(word(fn + 24 + 4 * t));
        line(s);
      }
    }
  }
  return out;
}

}  // namespace gamepack
