// Takes the heap away from the test program for a while, so a test can see what a library does
// when memory runs out. Linking this replaces the program's allocation functions; every shared
// library loaded into the program allocates through them too.
#pragma once

namespace cabi::testing {

// While one exists, every allocation in the process fails with std::bad_alloc.
class MemoryRefusal {
 public:
  MemoryRefusal();
  ~MemoryRefusal();
  MemoryRefusal(const MemoryRefusal&) = delete;
  MemoryRefusal& operator=(const MemoryRefusal&) = delete;
};

}  // namespace cabi::testing
