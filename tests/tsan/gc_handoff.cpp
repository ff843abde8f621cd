// Thousands of collections' worth of hand-offs to the collector's worker:
// the main thread fills a batch and posts it, the worker writes every record
// and links it onto its own list, and the main thread reads that list only
// after WaitIdle. ThreadSanitizer reports any access the counters do not
// order; the checks catch a batch released twice, partly, or not at all.
#include <cstdio>
#include <vector>

#include "vm/gc_worker.h"

namespace {

struct Record {
  long payload[6];
  Record* next;
};

struct WorkerList {
  Record* head = nullptr;
  int count = 0;
};

void release(void* item, void* context) {
  Record* r = static_cast<Record*>(item);
  WorkerList* list = static_cast<WorkerList*>(context);
  for (long& word : r->payload) word = -word;  // what the main thread wrote, negated
  r->next = list->head;
  list->head = r;
  ++list->count;
}

}  // namespace

int main() {
  constexpr int kCollections = 4000;
  constexpr int kRecords = 64;
  std::vector<Record> records(kRecords);
  WorkerList list;
  GCWorker worker;
  if (!worker.Start(release, &list)) {
    std::fprintf(stderr, "the worker thread did not start\n");
    return 1;
  }
  int failures = 0;
  for (int n = 0; n < kCollections; ++n) {
    worker.WaitIdle();
    if (n > 0) {
      // The previous batch, released by the worker.
      int seen = 0;
      for (Record* r = list.head; r != nullptr; r = r->next, ++seen) {
        for (long word : r->payload) failures += word != -long(n - 1);
      }
      failures += seen != kRecords || list.count != kRecords;
    }
    list = WorkerList{};
    std::vector<void*>& batch = worker.Batch();
    batch.clear();
    for (Record& r : records) {
      for (long& word : r.payload) word = n;
      batch.push_back(&r);
    }
    worker.Post();
  }
  worker.WaitIdle();
  failures += worker.Posted() != uint64_t(kCollections) || worker.Done() != uint64_t(kCollections);
  worker.Stop();
  if (failures != 0) {
    std::fprintf(stderr, "%d wrong records or counts after %d hand-offs\n", failures, kCollections);
    return 1;
  }
  std::printf("%d hand-offs of %d records\n", kCollections, kRecords);
  return 0;
}
