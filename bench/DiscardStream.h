#pragma once
// A destination stream for the encoder benchmarks: takes every write and keeps only the count.

#include <cstdint>

#include "platform/Streams.h"

class TDiscardStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    written += count;
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t written = 0;
};
