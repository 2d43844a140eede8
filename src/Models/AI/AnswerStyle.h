#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The register the user picks for the next answers; every style but standard appends its
// instruction line to the prompt. Coded as its raw value, a single JSON string.
struct AnswerStyle
{
    enum Value { standard, concise, explanatory, formal };
    Value value = standard;

    constexpr AnswerStyle(Value v = standard)
        : value(v)
    { }

    QString rawValue() const; // "standard", "concise", "explanatory", "formal"
    // Exact match only, letter case included.
    static std::optional<AnswerStyle> fromRawValue(const QString &raw);
    static QList<AnswerStyle> allCases();
    QString id() const { return rawValue(); }

    // None for standard.
    std::optional<QString> instruction() const;
    // The trimmed prompt, a blank line and the instruction; the prompt unchanged for standard or
    // when it is blank.
    QString applied(const QString &prompt) const;

    QJsonValue toJson(const CodingOptions &options = {}) const;
    // Throws DecodingError for a non-string or an unknown text.
    static AnswerStyle fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    friend bool operator==(AnswerStyle, AnswerStyle) = default;
};

} // namespace velmora
