// The test program's heap under the test's control. Linking this replaces the program's
// allocation functions, and every shared library loaded into the program allocates through them
// too, so a test can count allocations or take memory away.
#pragma once

namespace testheap {

// Allocations the process has made so far.
long Allocations();

// While one exists, every allocation in the process fails with std::bad_alloc.
class MemoryRefusal {
 public:
  MemoryRefusal();
  ~MemoryRefusal();
  MemoryRefusal(const MemoryRefusal&) = delete;
  MemoryRefusal& operator=(const MemoryRefusal&) = delete;
};

}  // namespace testheap
