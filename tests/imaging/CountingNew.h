#pragma once
// Replaces the global operator new and delete with versions that count allocations, so a
// test can show that a repeated picture makes none. Include in one file of a test program.
#include <cstddef>
#include <cstdlib>
#include <new>

static std::size_t allocations = 0;

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
