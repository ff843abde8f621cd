/* A shared library of our own for the external-call tests: exports of
   several argument shapes, each recording that it was entered. */
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int s_entered;
static void* s_callbacks[4];
static char s_text[256];

int test_entered(void) { return s_entered; }
void* test_callback(int i) { return i >= 0 && i < 4 ? s_callbacks[i] : NULL; }

double answer(void) {
  ++s_entered;
  return 42.0;
}

/* Number, text, number: the texts and numbers interleave. */
double mix3(double a, const char* text, double b) {
  ++s_entered;
  return a * 1000.0 + (double)strlen(text) * 10.0 + b;
}

/* Text, number, text, number. */
double mix4(const char* t1, double a, const char* t2, double b) {
  ++s_entered;
  return (double)(t1[0] - '0') * 1000.0 + a * 100.0 + (double)(t2[0] - '0') * 10.0 + b;
}

/* Each argument weighted by its position, so order and count both show. */
double sum16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9,
             double a10, double a11, double a12, double a13, double a14, double a15, double a16) {
  const double a[16] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
  double total = 0;
  for (int i = 0; i < 16; ++i) total += a[i] * (double)(i + 1);
  ++s_entered;
  return total;
}

double sum5(double a1, double a2, double a3, double a4, double a5) {
  ++s_entered;
  return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5;
}

/* A text result: the number and the text joined; null for a negative number. */
const char* describe(double n, const char* text) {
  ++s_entered;
  if (n < 0) return NULL;
  snprintf(s_text, sizeof s_text, "%g:%s", n, text != NULL ? text : "(null)");
  return s_text;
}

void RegisterCallbacks(void* post, void* create, void* addReal, void* addString) {
  s_callbacks[0] = post;
  s_callbacks[1] = create;
  s_callbacks[2] = addReal;
  s_callbacks[3] = addString;
}

/* Raises an asynchronous event through the runner's callbacks, as a
   library's worker would: a new map {"id": n} posted as event subtype 70.
   Returns the map's id (-1 before RegisterCallbacks). */
double post_social(double n) {
  typedef int (*CreateFromPairs)(int count, ...);
  typedef void* (*PostMapEvent)(int map, int subtype);
  if (s_callbacks[0] == NULL || s_callbacks[1] == NULL) return -1;
  int map = ((CreateFromPairs)s_callbacks[1])(1, "id", n, (const char*)NULL);
  ((PostMapEvent)s_callbacks[0])(map, 70);
  return (double)map;
}

/* Hands the runner's callbacks to a worker thread at once, as a library
   with its own service thread does: the worker builds a map with them
   ({"number": 7, "text": "seven", "added": 1.5, "label": "from the worker"})
   and posts it as event subtype 70. */
static pthread_t s_worker;
static int s_workerStarted;
static void* s_workerCallbacks[4];

static void* post_from_worker(void* unused) {
  typedef int (*CreateFromPairs)(int count, ...);
  typedef void* (*PostMapEvent)(int map, int subtype);
  typedef int (*AddReal)(int map, const char* key, double value);
  typedef int (*AddString)(int map, const char* key, const char* value);
  (void)unused;
  int map = ((CreateFromPairs)s_workerCallbacks[1])(2, "number", 7.0, (const char*)NULL, "text", 0.0, "seven");
  ((AddReal)s_workerCallbacks[2])(map, "added", 1.5);
  ((AddString)s_workerCallbacks[3])(map, "label", "from the worker");
  ((PostMapEvent)s_workerCallbacks[0])(map, 70);
  return NULL;
}

void WorkerRegisterCallbacks(void* post, void* create, void* addReal, void* addString) {
  s_workerCallbacks[0] = post;
  s_workerCallbacks[1] = create;
  s_workerCallbacks[2] = addReal;
  s_workerCallbacks[3] = addString;
  s_workerStarted = pthread_create(&s_worker, NULL, post_from_worker, NULL) == 0;
}

/* When the library is unloaded (freed, or at the end of the process): the
   worker is joined, and the number of entries is appended to the file that
   TESTLIB_REPORT names, so a test can see that a function was never
   entered. */
__attribute__((destructor)) static void on_unload(void) {
  if (s_workerStarted) pthread_join(s_worker, NULL);
  const char* report = getenv("TESTLIB_REPORT");
  if (report == NULL) return;
  FILE* f = fopen(report, "a");
  if (f == NULL) return;
  fprintf(f, "entered %d\n", s_entered);
  fclose(f);
}
