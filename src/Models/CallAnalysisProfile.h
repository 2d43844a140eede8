#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>

#include <optional>

// What the unprompted analysis of a call looks for and in which language it answers.
namespace velmora {

struct BlindSpotMode
{
    enum Value { standard, missedOpportunities };
    Value value;
    constexpr BlindSpotMode(Value v)
        : value(v)
    { }

    // "standard" / "missed_opportunities".
    QString rawValue() const;
    QString id() const { return rawValue(); }
    static std::optional<BlindSpotMode> fromRawValue(const QString &raw);
    static QList<BlindSpotMode> allCases();

    friend bool operator==(BlindSpotMode, BlindSpotMode) = default;
};

struct CallAnalysisLens
{
    enum Value { automatic, opportunities, risks, decisions, followUps };
    Value value;
    constexpr CallAnalysisLens(Value v)
        : value(v)
    { }

    // "automatic", "opportunities", "risks", "decisions", "follow_ups".
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "Auto", "Opportunities", "Risks", "Decisions", "Follow-ups".
    QString title() const;
    static std::optional<CallAnalysisLens> fromRawValue(const QString &raw);
    static QList<CallAnalysisLens> allCases();

    friend bool operator==(CallAnalysisLens, CallAnalysisLens) = default;
};

struct CallOutputLanguage
{
    enum Value { automatic, english, russian };
    Value value;
    constexpr CallOutputLanguage(Value v)
        : value(v)
    { }

    // "automatic", "en", "ru".
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "Auto language", "English", "Russian".
    QString compactTitle() const;
    static std::optional<CallOutputLanguage> fromRawValue(const QString &raw);
    static QList<CallOutputLanguage> allCases();

    friend bool operator==(CallOutputLanguage, CallOutputLanguage) = default;
};

size_t qHash(BlindSpotMode mode, size_t seed = 0) noexcept;
size_t qHash(CallAnalysisLens lens, size_t seed = 0) noexcept;
size_t qHash(CallOutputLanguage language, size_t seed = 0) noexcept;

struct CallAnalysisProfile
{
    qint64 version = 1;
    BlindSpotMode mode = BlindSpotMode::standard;
    CallAnalysisLens lens = CallAnalysisLens::automatic;
    CallOutputLanguage outputLanguage = CallOutputLanguage::automatic;

    // Version 1 with every enumeration at its first case; such a profile is not sent to the backend.
    bool isDefault() const;
    // The lens title and the language's compact title joined by " · ".
    QString displaySummary() const;

    // Every key falls back to its default when missing or null; a present one must be valid.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    static CallAnalysisProfile fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const CallAnalysisProfile &) const = default;
};

// Feeds the version, then the raw texts of mode, lens and language.
size_t qHash(const CallAnalysisProfile &profile, size_t seed = 0) noexcept;

} // namespace velmora
