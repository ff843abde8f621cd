// Body buffer sizing of HTTP responses: the growth steps games have always
// seen, and the limits that keep a hostile server from ending the runner.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "services/http/http_requests.h"

namespace {

// Sizes a body without Content-Length passes through while `total` bytes
// arrive in reads of `read` bytes.
std::vector<int64_t> sizesWhileReading(int64_t total, int64_t read) {
  std::vector<int64_t> sizes = {kHttpInitialBodySize};
  for (int64_t downloaded = 0; downloaded < total; downloaded += read) {
    int64_t next = Http_GrowBodySize(sizes.back(), downloaded, read);
    if (next != sizes.back()) sizes.push_back(next);
  }
  return sizes;
}

TEST(HttpBodySize, GrowsByHalfAsUnannouncedBytesArrive) {
  EXPECT_EQ(sizesWhileReading(300000, 32768), (std::vector<int64_t>{131072, 196608, 294912, 442368}));
}

TEST(HttpBodySize, GrowthStaysInsideTheInt32Range) {
  const struct {
    const char* name;
    int64_t size, downloaded, incoming, expected;
  } cases[] = {
      {"fits", 131072, 100000, 31072, 131072},
      {"one byte over", 131072, 100000, 31073, 196608},
      {"half of a large buffer passes int32: capped", 1800000000, 1800000000, 32768, INT32_MAX},
      {"the total passes int32: refused", INT32_MAX, INT32_MAX - 10, 32768, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Http_GrowBodySize(c.size, c.downloaded, c.incoming), c.expected);
  }
}

TEST(HttpBodySize, AnnouncedLengthIsTakenAtOnceOnlyUpTo64MiB) {
  const int64_t mib64 = int64_t(64) << 20;
  const struct {
    int64_t contentLength, expected;
  } cases[] = {
      {500000, 500001},
      {131072, 131072},  // the buffer is not smaller than the length
      {1000, 131072},
      {mib64 - 1, mib64},
      {mib64, 131072},
      {99999999999, 131072},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentLength);
    EXPECT_EQ(Http_SizeForContentLength(kHttpInitialBodySize, c.contentLength), c.expected);
  }
}

}  // namespace
