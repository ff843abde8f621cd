// The saved-record tests' value stream: the shared in-memory one.
#pragma once
#include "../support/memory_value_stream.h"

using MemoryStream = MemoryValueStream;
