#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

// What kind of conversation a call is; it picks the skill-pack paragraph of the assistant's
// prompts and steers which connected sources are read.
namespace velmora {

struct CallTheme
{
    enum Value {
        sales,
        hiring,
        product,
        engineering,
        fundraising,
        customerSuccess,
        leadership,
        legal,
        strategy,
        standup,
        general,
    };
    Value value;
    constexpr CallTheme(Value v)
        : value(v)
    { }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "Sales / deal", …, "General".
    QString label() const;
    // The platform symbol name of the theme chip.
    QString symbol() const;
    // The skill-pack paragraph; `general` has none.
    std::optional<QString> guidance() const;
    // Lower-case English words and phrases and Russian stems that recognise the theme; empty
    // for `general`.
    QStringList keywords() const;

    static std::optional<CallTheme> fromRawValue(const QString &raw);
    static QList<CallTheme> allCases();

    QJsonValue toJson(const CodingOptions &options = {}) const;
    static CallTheme fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    // The keywords of every theme that hit at a word start in the goal and the last 4000
    // characters of the transcript, in list order; themes without a hit are absent.
    static QMap<CallTheme, QStringList> signals(const QString &goal, const QString &transcript);
    // The theme with at least two hits and a clear lead, else `general`. A held theme that still
    // has a hit stays until another leads it by two.
    static CallTheme infer(const QString &goal, const QString &transcript, std::optional<CallTheme> holding);

    friend bool operator==(CallTheme, CallTheme) = default;
    // Case order, so that maps of themes list them as the picker does.
    friend auto operator<=>(CallTheme a, CallTheme b) { return a.value <=> b.value; }
};

size_t qHash(CallTheme theme, size_t seed = 0) noexcept;

} // namespace velmora
