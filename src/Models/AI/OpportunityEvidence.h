#pragma once

#include "Models/AI/OpportunityCitation.h"
#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class TranscriptEntry;
struct Suggestion;

// One connected-app read offered to a blind-spot scan; cards cite it by id.
struct OpportunityEvidenceSource
{
    QString id;
    QString providerID;
    QString providerName;
    QString toolName;
    QString text;
    double retrievedAt = 0; // seconds since 1970-01-01 UTC
    std::optional<QString> url;
    std::optional<double> staleAge; // seconds
    std::optional<QString> reportingWindow;

    bool operator==(const OpportunityEvidenceSource &) const = default;

    // The first six members always, the last three only when present.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    static OpportunityEvidenceSource fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// A citation as a scan reply gives it: both members required.
struct OpportunityCitationReference
{
    QString sourceID;
    QString excerpt;

    bool operator==(const OpportunityCitationReference &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static OpportunityCitationReference fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

size_t qHash(const OpportunityCitationReference &reference, size_t seed = 0) noexcept;

// The backend cannot honour the call analysis settings that were asked for.
class CallAnalysisCompatibilityError final : public Error
{
public:
    CallAnalysisCompatibilityError();
    // "This server does not support the selected call analysis settings yet. Your previous results
    // are still available."
    QString userMessage() const override;
};

// The rules of the evidence behind a copilot card. Pure: no state, no I/O.
struct OpportunityEvidence
{
    // One citation per distinct reference that names exactly one source, whose excerpt (12 to 400
    // characters, not blank) occurs verbatim in that source's text and whose source has a usable
    // retrieval time; in reference order. Everything else is skipped.
    static QList<OpportunityCitation> resolve(
        const QList<OpportunityCitationReference> &references, const QList<OpportunityEvidenceSource> &sources);

    // The absolute form of a plain https link with a non-empty host, no user name, no password,
    // no query and a fragment free of "?", "=" and "&"; none otherwise.
    static std::optional<QString> safeURL(const std::optional<QString> &link);

    // The meeting upload's provenance records: for each card with evidence, one record per usable
    // citation among its first five. Never the excerpt.
    static QList<QJsonObject> syncProvenance(const QList<Suggestion> &cards);

    // The time of the one transcript line that holds the evidence; none when no line or several do.
    static std::optional<QDateTime> timestamp(
        const std::optional<QString> &evidence, const QList<TranscriptEntry> &entries);
};

} // namespace velmora
