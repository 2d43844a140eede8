#pragma once

#include <QHashFunctions>
#include <QUuid>

#include <optional>

namespace velmora::AnswerRefine {

// Which answer a refinement applies to: an archived exchange by id, or the live answer.
struct Target
{
    enum Kind {
        exchange, // with `exchangeID`
        live,
    };
    Kind kind = live;
    QUuid exchangeID; // only for exchange

    static Target makeExchange(const QUuid &id) { return Target { exchange, id }; }
    static Target makeLive() { return Target { live, {} }; }

    friend bool operator==(const Target &, const Target &) = default;
};

inline size_t qHash(const Target &target, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(target.kind), target.exchangeID);
}

} // namespace velmora::AnswerRefine
