#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

// Every target lives in one program (linking a sanitized program per target cost more than
// compiling them); it runs the target its name (fuzz_<Name>, a link to the program) picks.
using TestOneInput = int (*)(const uint8_t *, size_t);
using Initialize = void (*)();
struct Target
{
    Target(const char *file, TestOneInput test);
};
struct Initializer
{
    Initializer(const char *file, Initialize initialize);
};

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

// A target's entry point, registered under the name of its file (<Name>Fuzz.cpp):
//   VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size) { ... }
#define VELMORA_FUZZ_TARGET                                                                                            \
    static int velmoraFuzzTestOneInput(const uint8_t *, size_t);                                                       \
    static const ::velmora::fuzz::Target velmoraFuzzTarget(__FILE__, velmoraFuzzTestOneInput);                         \
    static int velmoraFuzzTestOneInput

// What a target sets up once, before its first input.
#define VELMORA_FUZZ_INITIALIZE                                                                                        \
    static void velmoraFuzzInitialize();                                                                               \
    static const ::velmora::fuzz::Initializer velmoraFuzzInitializer(__FILE__, velmoraFuzzInitialize);                 \
    static void velmoraFuzzInitialize
