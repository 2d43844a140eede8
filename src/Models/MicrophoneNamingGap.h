#pragma once

#include <QList>

#include <cstddef>

namespace velmora {

// Why the user's own microphone lines were left without a speaker name. Not coded.
struct MicrophoneNamingGap
{
    enum Value {
        farSideAudible, // the far side was audible too: the line may be its echo
        farSideUnwitnessed, // nothing captured the far side, so an echo could not be ruled out
    };
    Value value;

    constexpr MicrophoneNamingGap(Value v)
        : value(v)
    { }

    static QList<MicrophoneNamingGap> allCases();

    friend bool operator==(MicrophoneNamingGap, MicrophoneNamingGap) = default;
};

size_t qHash(MicrophoneNamingGap gap, size_t seed = 0) noexcept;

} // namespace velmora
