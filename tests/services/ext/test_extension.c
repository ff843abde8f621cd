/* A shared library of our own for the extension tests: weighted sums of 0
   to 16 numbers, text functions, initialisation and finalisation that note
   themselves, and a RegisterCallbacks export whose worker thread posts an
   asynchronous event. Every note goes to the file EXT_REPORT names, one a
   line, in the order they happen; loading the library is the first. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void note(const char* what) {
  const char* report = getenv("EXT_REPORT");
  if (report == NULL) return;
  FILE* f = fopen(report, "a");
  if (f == NULL) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

__attribute__((constructor)) static void on_load(void) { note("load"); }

/* Argument i weighs 1 / (i + 3): both the order and the count show, and
   the sum is rarely an integer, so every bit of the result matters. */
static double weighted(int n, const double* a) {
  double total = 0.25;
  for (int i = 0; i < n; ++i) total += a[i] / (double)(i + 3);
  return total;
}

#define A1 double a0
#define A2 A1, double a1
#define A3 A2, double a2
#define A4 A3, double a3
#define A5 A4, double a4
#define A6 A5, double a5
#define A7 A6, double a6
#define A8 A7, double a7
#define A9 A8, double a8
#define A10 A9, double a9
#define A11 A10, double a10
#define A12 A11, double a11
#define A13 A12, double a12
#define A14 A13, double a13
#define A15 A14, double a14
#define A16 A15, double a15
#define V1 a0
#define V2 V1, a1
#define V3 V2, a2
#define V4 V3, a3
#define V5 V4, a4
#define V6 V5, a5
#define V7 V6, a6
#define V8 V7, a7
#define V9 V8, a8
#define V10 V9, a9
#define V11 V10, a10
#define V12 V11, a11
#define V13 V12, a12
#define V14 V13, a13
#define V15 V14, a14
#define V16 V15, a15
#define WSUM(n)                          \
  double wsum##n(A##n) {                 \
    const double a[n] = {V##n};          \
    return weighted(n, a);               \
  }

double wsum0(void) { return weighted(0, NULL); }
WSUM(1) WSUM(2) WSUM(3) WSUM(4) WSUM(5) WSUM(6) WSUM(7) WSUM(8)
WSUM(9) WSUM(10) WSUM(11) WSUM(12) WSUM(13) WSUM(14) WSUM(15) WSUM(16)

static char s_text[1024];

/* The texts joined with "|". */
const char* join4(const char* a, const char* b, const char* c, const char* d) {
  snprintf(s_text, sizeof s_text, "%s|%s|%s|%s", a, b, c, d);
  return s_text;
}
const char* join2(const char* a, const char* b) {
  snprintf(s_text, sizeof s_text, "%s|%s", a, b);
  return s_text;
}
/* Bytes of a text (UTF-8), as a number. */
double text_bytes(const char* a) { return (double)strlen(a); }
/* A number and a text: the text repeated n times. */
const char* repeat(double n, const char* a) {
  s_text[0] = '\0';
  for (int i = 0; i < (int)n && strlen(s_text) + strlen(a) < sizeof s_text; ++i) strcat(s_text, a);
  return s_text;
}

/* Two exports for functions of one name in two packages. */
double pick_first(void) { return 1; }
double pick_second(void) { return 2; }

double ext_init(void) {
  note("init");
  return 0;
}
double ext_final(void) {
  note("final");
  return 0;
}
/* Game code's own notes, so they fall between init and final. */
double ext_note(const char* what) {
  note(what);
  return 1;
}

static void* s_callbacks[4];
static pthread_t s_worker;
static int s_workerStarted;

/* 50 ms after registration: a map {"status": 3, "text": "ready"} posted as
   asynchronous event subtype 70, from this thread. */
static void* post_later(void* unused) {
  typedef int (*CreateFromPairs)(int count, ...);
  typedef void* (*PostMapEvent)(int map, int subtype);
  typedef int (*AddReal)(int map, const char* key, double value);
  typedef int (*AddString)(int map, const char* key, const char* value);
  (void)unused;
  struct timespec wait = {0, 50 * 1000 * 1000};
  nanosleep(&wait, NULL);
  int map = ((CreateFromPairs)s_callbacks[1])(0, (const char*)NULL);
  ((AddReal)s_callbacks[2])(map, "status", 3.0);
  ((AddString)s_callbacks[3])(map, "text", "ready");
  ((PostMapEvent)s_callbacks[0])(map, 70);
  return NULL;
}

void ExtRegisterCallbacks(void* post, void* create, void* addReal, void* addString) {
  s_callbacks[0] = post;
  s_callbacks[1] = create;
  s_callbacks[2] = addReal;
  s_callbacks[3] = addString;
  s_workerStarted = pthread_create(&s_worker, NULL, post_later, NULL) == 0;
}

__attribute__((destructor)) static void on_unload(void) {
  if (s_workerStarted) pthread_join(s_worker, NULL);
}
