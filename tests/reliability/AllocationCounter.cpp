#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <execinfo.h>
#include <new>
#include <unistd.h>

// glibc's own entry points, so the replacements below can forward without recursion.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
}

namespace
{
thread_local bool armed = false;
std::atomic<std::size_t> allocationCount { 0 };
std::atomic<std::size_t> deallocationCount { 0 };

constexpr int maxStacks = 4;
constexpr int maxFrames = 32;
void* stacks[maxStacks][maxFrames];
int stackDepth[maxStacks];
std::atomic<int> stackCount { 0 };

void record (std::atomic<std::size_t>& counter) noexcept
{
    if (! armed)
        return;

    armed = false; // backtrace must not count itself
    counter.fetch_add (1);
    const int slot = stackCount.fetch_add (1);
    if (slot < maxStacks)
        stackDepth[slot] = backtrace (stacks[slot], maxFrames);
    armed = true;
}

// backtrace loads its unwinder on first use, which allocates: do that before anything is armed.
[[maybe_unused]] const int warmUp = [] {
    void* frames[2];
    return backtrace (frames, 2);
}();

void* alignedAllocation (std::size_t alignment, std::size_t size) noexcept
{
    record (allocationCount);
    return __libc_memalign (alignment, size);
}

void* newOrThrow (std::size_t size)
{
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* newAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (void* p = alignedAllocation ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
void* malloc (std::size_t size) noexcept
{
    record (allocationCount);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    record (allocationCount);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    record (allocationCount);
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    if (p != nullptr)
        record (deallocationCount);
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept { return alignedAllocation (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept { return alignedAllocation (alignment, size); }

int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = alignedAllocation (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    record (allocationCount);
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    record (allocationCount);
    return __libc_pvalloc (size);
}
}

void* operator new (std::size_t size) { return newOrThrow (size); }
void* operator new[] (std::size_t size) { return newOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return newAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return newAlignedOrThrow (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alignedAllocation ((std::size_t) a, size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return alignedAllocation ((std::size_t) a, size == 0 ? 1 : size);
}

void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { free (p); }

namespace zolva::testing
{

HeapCalls heapCalls() noexcept
{
    return { allocationCount.load(), deallocationCount.load() };
}

void resetHeapCalls() noexcept
{
    allocationCount.store (0);
    deallocationCount.store (0);
    stackCount.store (0);
}

void printHeapCallStacks() noexcept
{
    const int n = stackCount.load() < maxStacks ? stackCount.load() : maxStacks;
    for (int i = 0; i < n; ++i)
    {
        static const char header[] = "--- heap call on an armed thread:\n";
        [[maybe_unused]] const auto written = write (2, header, sizeof (header) - 1);
        backtrace_symbols_fd (stacks[i], stackDepth[i], 2);
    }
}

ScopedHeapWatch::ScopedHeapWatch() noexcept { armed = true; }
ScopedHeapWatch::~ScopedHeapWatch() { armed = false; }

} // namespace zolva::testing
