#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// Whether the far side still sits under one speaker after a call, and what could tell them
// apart. The store tests the cases in declaration order and takes the first that applies.
struct FarSideSeparation
{
    enum Value {
        noFarSideLines,
        speakersNamed,
        labelAvailable,
        audioReleased,
        needsSignIn,
        needsOwnKey,
    };
    Value value;

    constexpr FarSideSeparation(Value v)
        : value(v)
    { }

    static QList<FarSideSeparation> allCases();
    // The note shown after the call; none for noFarSideLines and speakersNamed.
    std::optional<QString> postCallNote() const;

    friend bool operator==(FarSideSeparation, FarSideSeparation) = default;
};

} // namespace velmora
