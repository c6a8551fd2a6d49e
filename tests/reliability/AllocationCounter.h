#pragma once

#include <cstddef>

// Counts heap calls made by the calling thread while it is armed. The counting
// replacements of malloc, free and every operator new and delete live in
// AllocationCounter.cpp; link that file only into a binary that wants them.
namespace zolva::testing
{

struct HeapCalls
{
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
};

HeapCalls heapCalls() noexcept;
void resetHeapCalls() noexcept;

// Prints the call stacks of the first few counted calls to stderr.
void printHeapCallStacks() noexcept;

// Arms the counter on this thread for its lifetime.
class ScopedHeapWatch
{
public:
    ScopedHeapWatch() noexcept;
    ~ScopedHeapWatch();
    ScopedHeapWatch (const ScopedHeapWatch&) = delete;
    ScopedHeapWatch& operator= (const ScopedHeapWatch&) = delete;
};

} // namespace zolva::testing
