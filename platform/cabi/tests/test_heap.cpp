/*
 * Replaces the program's global allocation operators with malloc-backed ones that count calls and
 * throw std::bad_alloc while a MemoryRefusal has set the shared flag.
 */
#include "platform/cabi/tests/test_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
std::atomic<bool> refusing{false};
}  // namespace

void* operator new(std::size_t size) {
  // Counted before the check, so refused requests are included.
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (!refusing.load(std::memory_order_relaxed)) {
    // malloc(0) may return null, which would look like exhaustion, so zero becomes one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace testheap {

long Allocations() { return allocations.load(); }

MemoryRefusal::MemoryRefusal() { refusing.store(true); }
MemoryRefusal::~MemoryRefusal() { refusing.store(false); }

}  // namespace testheap
