#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// One factual statement made in a call with the live fact check's verdict on it. The id lives
// only in memory: it is never written, and every decode draws a fresh one.
struct FactClaim
{
    struct Status
    {
        enum Value { verified, contradicted, needsContext, unverifiable, inconsistent };
        Value value;
        constexpr Status(Value v)
            : value(v)
        { }
        QString rawValue() const; // "needs_context" for needsContext, else the case name
        static std::optional<Status> fromRawValue(const QString &raw);
        static QList<Status> allCases();
        friend bool operator==(Status, Status) = default;
    };

    struct Confidence
    {
        enum Value { high, medium, low };
        Value value;
        constexpr Confidence(Value v)
            : value(v)
        { }
        QString rawValue() const;
        static std::optional<Confidence> fromRawValue(const QString &raw);
        static QList<Confidence> allCases();
        friend bool operator==(Confidence, Confidence) = default;
    };

    QUuid id = QUuid::createUuid();
    QString text {};
    Status status = Status::unverifiable;
    QString explanation {};
    std::optional<QString> source {};
    std::optional<Confidence> confidence {};
    std::optional<QString> counterQuestion {};
    std::optional<QString> provenance {}; // "web" when checked against a retrieved page
    std::optional<QString> sourceUrl {};
    std::optional<QString> sourceTitle {};

    bool operator==(const FactClaim &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static FactClaim fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

size_t qHash(FactClaim::Status status, size_t seed = 0) noexcept;
size_t qHash(FactClaim::Confidence confidence, size_t seed = 0) noexcept;

} // namespace velmora
