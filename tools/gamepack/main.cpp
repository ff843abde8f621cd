// gamepack: `gamepack build SOURCE -o FILE` and `gamepack dump FILE`.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "gamepack/code_blob.h"
#include "gamepack/dump.h"
#include "gamepack/sounds.h"
#include "gamepack/vector_sprites.h"
#include "gamepack/source.h"
#include "ogg_encode.h"

namespace {

// Returns 2, so a caller can print the help and fail in one statement with `return Usage()`.
// Failed reads, writes and builds return 1 instead, which lets a script tell a wrong command line
// from a failed job.
int Usage() {
  std::fprintf(stderr,
               "usage: gamepack build SOURCE -o FILE [--no-debug]\n"
               "       gamepack dump FILE\n"
               "       gamepack qbs SOURCE -o FILE\n"
               "       gamepack blob SNIPPET -o FILE [--name NAME]\n"
               "build writes FILE and, unless --no-debug, the line tables beside it (FILE with its\n"
               "extension replaced by .qbdebug), so run-time errors name the source's lines.\n"
               "qbs writes the vector sprite file of SOURCE (the lines of a [sprite]'s vector block).\n"
               "blob assembles SNIPPET into the compiled-expression form a debugger sends.\n");
  return 2;
}

// Binary mode keeps every byte as stored, which matters because `dump` reads game files through
// here as well as source text. When the file can't be opened, out is left as it was.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Replaces an existing file. If opening fails the stream stays in its failed state and the write
// does nothing, so the one test at the end also reports a bad path.
bool WriteFile(const std::string& path, const gamepack::Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(out);
}

// A dot counts as an extension only when it comes after the last slash. "out/game.bin" gives
// "out/game.qbdebug", while in "out.d/game" the dot (3) is before the slash (5), so the suffix is
// appended: "out.d/game.qbdebug".
std::string DebugPath(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".qbdebug";
  return path.substr(0, dot) + ".qbdebug";
}

// A file of that name in the folder of path.
std::string Beside(const std::string& path, const std::string& name) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// Options and the snippet may come in any order, and a repeated -o or --name overrides the earlier
// one. A second plain argument is a usage error.
int BlobCommand(int argc, char** argv) {
  std::string snippet, output, name = "watch";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // An -o or --name that is the last argument has no value; it fails this test, falls through
    // the chain and ends in Usage.
    if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "--name" && i + 1 < argc) name = argv[++i];
    else if (snippet.empty() && a[0] != '-') snippet = a;
    else return Usage();
  }
  if (snippet.empty() || output.empty()) return Usage();
  std::string text;
  if (!ReadFile(snippet, text)) {
    std::fprintf(stderr, "gamepack: cannot read %s\n", snippet.c_str());
    return 1;
  }
  try {
    // The blob is assembled before WriteFile opens the output, so a snippet with errors leaves an
    // existing output file untouched.
    if (!WriteFile(output, gamepack::BuildCodeBlob(name, text))) {
      std::fprintf(stderr, "gamepack: cannot write %s\n", output.c_str());
      return 1;
    }
  } catch (const gamepack::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // Installed before any command is looked at, so the encoder is in place by the time a build
  // runs.
  gamepack::SetOggEncoder(gamepack::OggSine);
  // Each command needs at least one argument after its name; past this check argv[1] and argv[2]
  // exist.
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  if (cmd == "build") {
    std::string source, output;
    bool debug = true;
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "-o" && i + 1 < argc) output = argv[++i];
      else if (a == "--no-debug") debug = false;
      else if (source.empty() && a[0] != '-') source = a;
      else return Usage();
    }
    if (source.empty() || output.empty()) return Usage();
    std::string text;
    if (!ReadFile(source, text)) {
      std::fprintf(stderr, "gamepack: cannot read %s\n", source.c_str());
      return 1;
    }
    try {
      // The build finishes in memory before the first write, so an Error thrown here leaves
      // earlier output files as they were.
      gamepack::BuildResult r = gamepack::BuildFromSource(text, source);
      // Warnings don't affect the exit status.
      for (const std::string& w : r.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
      if (!WriteFile(output, r.data)) {
        std::fprintf(stderr, "gamepack: cannot write %s\n", output.c_str());
        return 1;
      }
      // Side files go to the folder of the output, not of the source. The game file is already on
      // disk by now, and a failure here doesn't remove it.
      for (const auto& [name, bytes] : r.sideFiles) {
        std::string path = Beside(output, name);
        if (!WriteFile(path, bytes)) {
          std::fprintf(stderr, "gamepack: cannot write %s\n", path.c_str());
          return 1;
        }
      }
      // A build that yields no debug information takes the same path as --no-debug.
      if (debug && !r.debugInfo.empty()) {
        if (!WriteFile(DebugPath(output), r.debugInfo)) {
          std::fprintf(stderr, "gamepack: cannot write %s\n", DebugPath(output).c_str());
          return 1;
        }
      } else {
        // A debug file left by an earlier build would be read with this game.
        std::remove(DebugPath(output).c_str());
      }
    } catch (const gamepack::Error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  // Unlike build and blob, the order is fixed: SOURCE, then -o, then FILE. Anything else falls
  // through to Usage at the end.
  if (cmd == "qbs" && argc == 5 && std::string(argv[3]) == "-o") {
    std::string text;
    if (!ReadFile(argv[2], text)) {
      std::fprintf(stderr, "gamepack: cannot read %s\n", argv[2]);
      return 1;
    }
    try {
      if (!WriteFile(argv[4], gamepack::VectorFileFromSource(text, argv[2]))) {
        std::fprintf(stderr, "gamepack: cannot write %s\n", argv[4]);
        return 1;
      }
    } catch (const gamepack::Error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (cmd == "blob") return BlobCommand(argc, argv);
  if (cmd == "dump" && argc == 3) {
    std::string text;
    if (!ReadFile(argv[2], text)) {
      std::fprintf(stderr, "gamepack: cannot read %s\n", argv[2]);
      return 1;
    }
    gamepack::Bytes data(text.begin(), text.end());
    // fputs rather than printf, so a percent sign in the dumped text is printed as it is.
    std::fputs(gamepack::DumpGameFile(data).c_str(), stdout);
    return 0;
  }
  return Usage();
}
