#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// How the read of one grounding source went.
struct GroundingReadState
{
    enum Value {
        // Started but did not finish.
        notRead,
        read,
        // The user muted the source for the call.
        muted,
        // No account session or sign-in, so no request was sent.
        signedOut,
        // The request failed.
        unavailable,
    };
    Value value;
    constexpr GroundingReadState(Value v)
        : value(v)
    { }

    static QList<GroundingReadState> allCases();
    friend bool operator==(GroundingReadState, GroundingReadState) = default;

    // The prompt block for the team's decision ledger in this state: none for read and muted.
    std::optional<QString> groundingRefusalBlock() const;
};

inline size_t qHash(GroundingReadState state, size_t seed = 0) noexcept
{
    return size_t(state.value) ^ seed;
}

// The read of one connected app.
struct GroundingSourceRead
{
    // The app's id, as its grounding snippets carry it.
    QString sourceID;
    QString name;
    GroundingReadState state;

    bool operator==(const GroundingSourceRead &) const = default;
};

} // namespace velmora
