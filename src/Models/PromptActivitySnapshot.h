#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/WorkflowStep.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

struct PromptResearchReport;

// What one assistant answer did and read, safe to store and show: every text is redacted with the
// user's terms, collapsed to single spaces and cut to a fixed length; source links survive only as
// plain, credential-free https links; counts are bounded. Every snapshot, decoded ones included,
// is built by the cleaning constructor, so the limits hold for every value of this type.
class PromptActivitySnapshot final
{
public:
    static constexpr qsizetype maxSteps = 24;
    static constexpr qsizetype maxSources = 8;

    // One piece of evidence read from a connected app.
    struct Source
    {
        QString id; // begins with the provider id and a colon once cleaned
        QString providerID;
        QString providerName;
        std::optional<QString> toolName;
        std::optional<QString> sourceURL;
        double retrievedAt = 0; // seconds since 1970-01-01 UTC
        QString excerpt;

        bool operator==(const Source &) const = default;

        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Source fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    // The blind-spot card the answer was started from.
    struct Origin
    {
        QString title;
        std::optional<QString> quote;
        std::optional<QDateTime> evidenceTimestamp; // when the quoted words were said

        bool operator==(const Origin &) const = default;

        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Origin fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    // No steps, no sources, no origin.
    PromptActivitySnapshot() = default;
    // The cleaning constructor: keeps the first 24 steps (renumbered from 0, details dropped) and
    // the valid, distinct sources among the first 8; may drop the origin. Never fails.
    PromptActivitySnapshot(const QList<WorkflowStep> &steps, const QList<Source> &sources,
        const std::optional<Origin> &origin, const QStringList &redactionTerms);

    // The snapshot of the given steps and the first 8 evidence items of the report.
    static PromptActivitySnapshot capture(const QList<WorkflowStep> &steps,
        const std::optional<PromptResearchReport> &report, const std::optional<Origin> &origin,
        const QStringList &redactionTerms);

    const QList<WorkflowStep> &steps() const { return m_steps; }
    const QList<Source> &sources() const { return m_sources; }
    const std::optional<Origin> &origin() const { return m_origin; }
    // No steps, no sources and no origin: the store keeps no snapshot then.
    bool isEmpty() const;

    bool operator==(const PromptActivitySnapshot &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // Decodes strictly, then cleans again with no user terms (the built-in redaction still applies).
    static PromptActivitySnapshot fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

private:
    // The source-link rule: the safe https form of `link`, kept only when no part of it redacts.
    static std::optional<QString> safeSourceURL(const std::optional<QString> &link, const QStringList &redactionTerms);

    QList<WorkflowStep> m_steps;
    QList<Source> m_sources;
    std::optional<Origin> m_origin;
};

} // namespace velmora
