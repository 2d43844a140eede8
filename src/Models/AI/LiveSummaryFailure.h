#pragma once

#include "Platform/Async/Errors.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora {

// Why a live summary request gave no reply to use.
class LiveSummaryFailure final : public Error
{
public:
    enum class Kind {
        cadenceLimited, // 429 read as a cooldown; eligibleAt when known
        policyLimited, // 429 or 503 under refresh policy 1
        http, // any other non-2xx status (0: not an HTTP response)
        noBackend,
        notSignedIn,
        unsupportedAnalysisProfile, // a 2xx whose profile is not the one sent
    };

    static LiveSummaryFailure cadenceLimited(std::optional<QDateTime> eligibleAt);
    static LiveSummaryFailure policyLimited(std::optional<QDateTime> automaticEligibleAt,
        std::optional<QDateTime> retryNotBefore, int status, std::optional<int> cadence);
    static LiveSummaryFailure http(int status);
    static LiveSummaryFailure noBackend();
    static LiveSummaryFailure notSignedIn();
    static LiveSummaryFailure unsupportedAnalysisProfile();

    Kind kind() const { return m_kind; }
    // cadenceLimited's eligibleAt.
    const std::optional<QDateTime> &eligibleAt() const { return m_eligibleAt; }
    // policyLimited's dates and cadence.
    const std::optional<QDateTime> &automaticEligibleAt() const { return m_automaticEligibleAt; }
    const std::optional<QDateTime> &retryNotBefore() const { return m_retryNotBefore; }
    const std::optional<int> &cadence() const { return m_cadence; }
    // http's and policyLimited's status; 0 for the others.
    int status() const { return m_status; }

    // The sentence the Live Summary tab shows, as of the system clock.
    QString userMessage() const override;

    bool operator==(const LiveSummaryFailure &other) const;

private:
    explicit LiveSummaryFailure(Kind kind);

    Kind m_kind;
    std::optional<QDateTime> m_eligibleAt;
    std::optional<QDateTime> m_automaticEligibleAt;
    std::optional<QDateTime> m_retryNotBefore;
    int m_status = 0;
    std::optional<int> m_cadence;
};

namespace LiveSummaryTexts {

// The text shown for any failure of a refresh; `now` decides whether a cooldown's end is today.
QString message(const std::exception &error, const QDateTime &now);
// The prefix and ". Try again shortly." without a date; with one, ". Try again after ", the time
// (and the date when it is not today) in the user's locale, short forms, and ".".
QString cooldownMessage(const std::optional<QDateTime> &until, const QString &prefix, const QDateTime &now);

} // namespace LiveSummaryTexts

} // namespace velmora
