#pragma once

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora::AnswerRefine {

// The two rewrites of a finished answer.
struct Kind
{
    enum Value {
        condense, // shorter
        elaborate, // fuller
    };
    Value value;

    constexpr Kind(Value v)
        : value(v)
    { }

    QString rawValue() const; // "condense" / "elaborate"
    static std::optional<Kind> fromRawValue(const QString &raw);
    static QList<Kind> allCases();
    QString id() const { return rawValue(); }

    friend bool operator==(Kind, Kind) = default;
};

inline size_t qHash(Kind kind, size_t seed = 0) noexcept
{
    return ::qHash(int(kind.value), seed);
}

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

    // Both live, or the same exchange.
    friend bool operator==(const Target &a, const Target &b)
    {
        return a.kind == b.kind && (a.kind == live || a.exchangeID == b.exchangeID);
    }
};

// A discriminator first (0 live, 1 exchange), then an exchange's id.
inline size_t qHash(const Target &target, size_t seed = 0) noexcept
{
    if (target.kind == Target::live)
        return qHashMulti(seed, 0);
    return qHashMulti(seed, 1, target.exchangeID);
}

// The prompts whose answers have a structure that is a promise: "logdecision", "factcheck",
// "agenda", "tasks", "commitments", "dispute", "coachme".
const QSet<QString> &structuredPromptIDs();

// True for a free question (no or an empty prompt id) and for any prompt outside the structured
// ones, compared lower-cased.
bool canRefine(const std::optional<QString> &promptID);

} // namespace velmora::AnswerRefine
