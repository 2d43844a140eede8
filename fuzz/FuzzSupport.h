#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

// A broken invariant: libFuzzer keeps the input that got here as a crash.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char *what)
{
    if (!holds)
        fail(what);
}

// The input without a copy; valid for the call only.
inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// One of a target's readers of an input's bytes.
using Reader = void (*)(const QByteArray &);

// For a target with several readers that take the bytes alone: the first byte picks the reader,
// which reads the rest.
template<std::size_t N> int pickReader(const uint8_t *data, size_t size, const Reader (&readers)[N])
{
    static_assert(N > 1, "one reader needs no picking");
    if (size == 0)
        return 0;
    readers[data[0] % N](bytesOf(data + 1, size - 1));
    return 0;
}

} // namespace velmora::fuzz

// A target's entry point, libFuzzer's (each target is a program of its own, fuzz_<Name>):
//   VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size) { ... }
#define VELMORA_FUZZ_TARGET extern "C" int LLVMFuzzerTestOneInput

// What a target sets up once, before its first input.
#define VELMORA_FUZZ_INITIALIZE                                                                                        \
    static void velmoraFuzzInitialize();                                                                               \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        velmoraFuzzInitialize();                                                                                       \
        return 0;                                                                                                      \
    }                                                                                                                  \
    static void velmoraFuzzInitialize
