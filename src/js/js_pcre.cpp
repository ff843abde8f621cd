#include "js/js_pcre.h"

#include <pcre.h>

void* JS_PatternCompile(const char* pattern, bool ignoreCase, bool multiline, const char** error) {
  int options = PCRE_JAVASCRIPT_COMPAT;
  if (ignoreCase) options |= PCRE_CASELESS;
  if (multiline) options |= PCRE_MULTILINE;
  int offset = 0;
  *error = nullptr;
  return pcre_compile(pattern, options, error, &offset, nullptr);
}

void* JS_PatternStudy(void* code) {
  const char* error = nullptr;
  return pcre_study(static_cast<const pcre*>(code), 0, &error);
}

int JS_PatternExec(const void* code, const void* study, const char* subject, int length, int start, int* vector,
                   int size) {
  return pcre_exec(static_cast<const pcre*>(code), static_cast<const pcre_extra*>(study), subject, length, start, 0,
                   vector, size);
}

int JS_PatternCaptureCount(const void* code) {
  int count = 0;
  if (code == nullptr || pcre_fullinfo(static_cast<const pcre*>(code), nullptr, PCRE_INFO_CAPTURECOUNT, &count) != 0) {
    return 0;
  }
  return count;
}

int JS_PatternVectorSize(const void* code) { return (JS_PatternCaptureCount(code) + 1) * 3; }

// Study data made without the JIT option is one block from the library's
// allocator, which pcre_free_study itself releases with pcre_free; the
// object record's single release hook therefore serves both fields.
void JS_PatternFree(void* block) { pcre_free(block); }

const char* JS_PatternErrorText(int rc) {
  switch (rc) {
    case PCRE_ERROR_NULL: return "PCRE_ERROR_NULL error\n";
    case PCRE_ERROR_BADOPTION: return "PCRE_ERROR_BADOPTION error\n";
    case PCRE_ERROR_BADMAGIC: return "PCRE_ERROR_BADMAGIC error\n";
    case PCRE_ERROR_UNKNOWN_NODE: return "PCRE_ERROR_UNKNOWN_NODE error\n";
    case PCRE_ERROR_NOMEMORY: return "PCRE_ERROR_NOMEMORY error\n";
    default: return "unkown error\n";  // the runner's own spelling, kept
  }
}
