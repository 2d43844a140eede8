#pragma once

#include "AI/OpportunityCitation.h"
#include "Models/CallAnalysisProfile.h"
#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// What sort of unprompted copilot card a suggestion is.
struct SuggestionKind
{
    enum Value { question, risk, missingInfo, advice, hypothesis };
    Value value;
    constexpr SuggestionKind(Value v)
        : value(v)
    { }

    QString rawValue() const; // "missing_info" for missingInfo, else the case name
    // "Ask", "Risk", "Missing", "Advice", "Hunch".
    QString exportLabel() const;
    static std::optional<SuggestionKind> fromRawValue(const QString &raw);
    static QList<SuggestionKind> allCases();
    friend bool operator==(SuggestionKind, SuggestionKind) = default;
};

size_t qHash(SuggestionKind kind, size_t seed = 0) noexcept;

// One unprompted copilot card beside a live call, with the transcript quote it rests on and
// the connected-app sources it cites. Open while `coveredAt` is absent.
struct Suggestion
{
    QUuid id = QUuid::createUuid();
    QString title {};
    QString detail {};
    SuggestionKind kind = SuggestionKind::question;
    std::optional<QString> evidence {};
    std::optional<QList<OpportunityCitation>> citations {};
    std::optional<CallAnalysisProfile> analysisProfile {}; // absent under the default profile
    std::optional<QDateTime> evidenceTimestamp {};
    std::optional<QDateTime> coveredAt {};
    std::optional<QString> coveredEvidence {};
    std::optional<QString> claim {}; // hunches: the claim being tested
    std::optional<QString> cheapTest {}; // hunches: a cheap way to test it in the call
    std::optional<QString> costOfMissing {};

    bool operator==(const Suggestion &) const = default;

    // The card as one plain-text line for exports; cited links appear only when they are safe.
    QString exportLine() const;
    // A hunch that carries both a claim and a cheap test (each non-empty after trimming).
    bool isTestableHypothesis() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static Suggestion fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
