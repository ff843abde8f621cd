// The regular-expression engine of RegExp objects: the 8-bit PCRE 8
// library without UTF-8 mode and with its JavaScript-compatibility option,
// so patterns and subjects are byte strings, "." is one byte and every
// offset is a byte offset. The only file that calls the library.
#pragma once

// Compiles pattern; null with PCRE's own error text in *error when the
// library rejects it.
void* JS_PatternCompile(const char* pattern, bool ignoreCase, bool multiline, const char** error);
// The study data of a compiled expression, null when studying found nothing.
void* JS_PatternStudy(void* code);
// Runs the expression from start over length bytes of subject: the match
// count (one more than the highest group that took part; 0 when vector
// has too few pairs), -1 for no match, another negative code for an error.
// vector holds size integers: pair n is group n's start and end.
int JS_PatternExec(const void* code, const void* study, const char* subject, int length, int start, int* vector,
                   int size);
// The number of capture groups of a compiled expression.
int JS_PatternCaptureCount(const void* code);
// The output-vector size that holds every group of code.
int JS_PatternVectorSize(const void* code);
// Releases a compiled expression or its study data.
void JS_PatternFree(void* block);
// The console text of an exec error code other than no match (exec, test
// and the match loop write "unkown error" for codes without a name).
const char* JS_PatternErrorText(int rc);
