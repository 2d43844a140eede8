#pragma once

#include "Models/AI/LiveSummaryBriefing.h"
#include "Models/AI/LiveSummaryCadence.h"
#include "Models/AI/LiveSummaryFailure.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkRequest;

namespace velmora {

class Clock;
class Sleeper;
class UserDefaults;
struct CodingOptions;

// Keeps a short, evidence-backed briefing of the running call fresh: it posts the call to the
// backend's live-summary endpoint on a wake loop that follows the user's cadence and the server's
// cooldown dates (and when the user asks), shows only lines whose quote is in the transcript and
// folds the reply's chapters into a rolling recap. One instance lives as long as the meeting
// column, whose facade drives it. Main thread only; stale work is dropped by a 64-bit request
// generation and a per-pass token, never by locks. `changed()` announces every change of the
// published state.
class LiveSummaryService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryService)

public:
    using Item = LiveSummaryItem;
    using Action = LiveSummaryAction;
    using Coaching = LiveSummaryCoaching;
    using Chapter = LiveSummaryChapter;
    using Briefing = LiveSummaryBriefing;
    using Phase = LiveSummaryPhase;
    using Snapshot = LiveSummarySnapshot;
    using Failure = LiveSummaryFailure;

    enum class Trigger { automatic, manual };

    using SnapshotProvider = std::function<Snapshot()>;
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>(TaskContext)>;
    // Sends one prepared POST; an HTTP answer of any status is a reply, transport failures throw.
    using Send = std::function<QCoro::Task<HttpReply>(TaskContext, QNetworkRequest, QByteArray)>;
    // What leaves the machine of the call's own words: the outbound redaction as set now.
    using Redactor = std::function<QString(const QString &)>;

    struct Collaborators
    {
        // The backend base URL; Config::backendBaseURL() by default.
        std::function<QString()> baseURLProvider;
        // The account's bearer token, or none when signed out; by default none.
        TokenProvider tokenProvider;
        // The system clock and sleeper by default.
        Clock *clock = nullptr;
        Sleeper *sleeper = nullptr;
        // The pinned backend session by default.
        Send send;
        // Unchanged text by default.
        Redactor redact;
    };

    // The reply's members as the wire gives them: decoded only, never encoded.
    struct ReplyItem
    {
        QString text;
        QString quote;
    };
    struct ReplyAction
    {
        QString text;
        std::optional<QString> rationale;
        QString quote;
    };
    struct ReplyCoaching
    {
        QString text;
        std::optional<QString> rationale;
        QString quote;
        QString audience;
    };
    struct ReplyChapter
    {
        QString title;
        QString gist;
        QString quote;
    };
    struct Execution
    {
        std::optional<bool> cacheHit;
        std::optional<QString> model;
        std::optional<QString> provider;
        std::optional<bool> fallbackUsed;
    };
    // A 2xx body. Presence and type are checked, null counts as absent, a wrong type or a missing
    // required member (also inside one element) fails the whole body. A date that is empty, only a
    // date, without a zone or otherwise unreadable counts as absent.
    struct Reply
    {
        std::optional<QString> headline;
        std::optional<QList<ReplyItem>> items;
        std::optional<QList<ReplyItem>> whatChanged;
        std::optional<QList<ReplyItem>> whyItMatters;
        std::optional<ReplyAction> nextAction;
        std::optional<ReplyCoaching> coaching;
        std::optional<QList<ReplyChapter>> recap;
        bool nothingNew = false;
        std::optional<QString> reason;
        std::optional<qint64> cadenceSeconds;
        std::optional<qint64> effectiveCadenceSeconds;
        std::optional<QDateTime> nextEligibleAt;
        std::optional<qint64> refreshPolicyVersion;
        std::optional<QDateTime> nextAutomaticEligibleAt;
        std::optional<QDateTime> retryNotBefore;
        std::optional<qint64> retryAfterSeconds;
        std::optional<Execution> execution;
        std::optional<CallAnalysisProfile> analysisProfile;

        // Throws DecodingError.
        static Reply decode(const QByteArray &body);
    };
    // A non-2xx body; every member optional.
    struct ErrorReply
    {
        std::optional<qint64> effectiveCadenceSeconds;
        std::optional<QString> reason;
        std::optional<QDateTime> nextEligibleAt;
        std::optional<qint64> refreshPolicyVersion;
        std::optional<QDateTime> nextAutomaticEligibleAt;
        std::optional<QDateTime> retryNotBefore;
        std::optional<qint64> retryAfterSeconds;

        // None for a body that does not decode.
        static std::optional<ErrorReply> decode(const QByteArray &body);
    };

    // The longest a server's cadence, cooldown or date may hold the briefing back: an hour.
    static constexpr int maximumServerWaitSeconds = 3600;
    // Characters of transcript sent and hashed, characters of context.
    static constexpr qsizetype transcriptWindow = 6000;
    static constexpr qsizetype contextWindow = 3000;
    static constexpr qsizetype recapCap = 40;
    static constexpr qsizetype shownHeadlinesCap = 12;

    // Every collaborator left empty takes its default.
    explicit LiveSummaryService(Collaborators collaborators, QObject *parent = nullptr);
    ~LiveSummaryService() override;

    // The outbound redaction of `defaults`, read at each request.
    static Redactor outboundRedaction(const UserDefaults &defaults);
    // A service that shows `briefing` and `recap` and never reaches the network.
    static std::unique_ptr<LiveSummaryService> demo(const Briefing &briefing, const QList<Chapter> &recap);
    // The same over a test's collaborators, whose transport counts what would leave.
    static std::unique_ptr<LiveSummaryService> demo(
        const Briefing &briefing, const QList<Chapter> &recap, Collaborators collaborators);

    // --- Published state -------------------------------------------------------------------
    const Phase &phase() const { return m_phase; }
    const std::optional<Briefing> &latest() const { return m_latest; }
    const QList<Chapter> &recap() const { return m_recap; }
    const std::optional<QDateTime> &lastAttempt() const { return m_lastAttempt; }
    int cadenceSeconds() const { return m_cadenceSeconds; }
    int effectiveCadenceSeconds() const { return m_effectiveCadenceSeconds; }
    const std::optional<QDateTime> &nextEligibleAt() const { return m_nextEligibleAt; }
    std::optional<int> refreshPolicyVersion() const { return m_refreshPolicyVersion; }
    const std::optional<QDateTime> &nextAutomaticEligibleAt() const { return m_nextAutomaticEligibleAt; }
    const std::optional<QDateTime> &retryNotBefore() const { return m_retryNotBefore; }
    bool waitingForNewSpeech() const { return m_waitingForNewSpeech; }
    bool isEnabled() const { return m_isEnabled; }
    LiveSummaryCadence selectedCadence() const { return m_selectedCadence; }
    const CallAnalysisProfile &selectedAnalysisProfile() const { return m_selectedAnalysisProfile; }
    bool usedBackupModel() const { return m_usedBackupModel; }
    // Our own back-off after failures the server set no date for (doubling from a minute up to
    // the cadence), and the hold on automatic passes after a refusal that retrying cannot mend
    // (401, 403, a profile the server does not honour) until the account or the profile changes.
    const std::optional<QDateTime> &failureBackoffUntil() const { return m_failureBackoffUntil; }
    bool automaticRefreshHeld() const { return m_automaticHeld; }

    // Read by tests and the owner.
    const std::optional<QString> &activeCallID() const { return m_activeCallID; }
    quint64 activeProfileRevision() const { return m_activeProfileRevision; }
    quint64 requestGeneration() const { return m_requestGeneration; }
    bool hasPassInFlight() const { return m_inFlight.has_value(); }
    bool hasWakeLoop() const { return m_loop.has_value(); }
    const QStringList &shownHeadlines() const { return m_shownHeadlines; }
    const std::optional<QString> &lastSubmittedRevision() const { return m_lastSubmittedRevision; }
    const QString &lastSubmittedSpeech() const { return m_lastSubmittedSpeech; }
    const std::optional<QDateTime> &lastSuccessfulAt() const { return m_lastSuccessfulAt; }

    // --- Lifecycle -------------------------------------------------------------------------
    void configure(bool enabled, LiveSummaryCadence cadence);
    void setSnapshotProvider(SnapshotProvider provider);
    bool hasSnapshotProvider() const { return bool(m_snapshot); }
    // The owner's step 3: adopt the call and profile of one snapshot.
    void synchronize(const Snapshot &snapshot);
    void start(SnapshotProvider provider, bool enabled, LiveSummaryCadence cadence);
    // Ends the wake loop and any pass in flight; the briefing, recap and gates stay.
    void stop();
    // The user's refresh: one manual pass, when on and nothing is in flight.
    void refreshNow();
    // The signed-in account changed: the hold and our own back-off end.
    void accountChanged();

    // --- Eligibility (the tab's footer and refresh button) ---------------------------------
    bool canRefreshNow(const QDateTime &date) const;
    QString cadenceStatus(const QDateTime &date) const;

    // --- Rules ------------------------------------------------------------------------------
    static QString normalizedSpeech(const QString &text);
    static QString transcriptRevision(const Snapshot &snapshot);
    static QString newSpeechDelta(const QString &previous, const QString &current);
    static bool isMeaningfulAutomaticDelta(const QString &delta);
    static QString relativeAvailability(const QDateTime &target, const QDateTime &now);
    static QString intervalPhrase(int seconds);
    // The address the briefing is asked of, from the backend's base address: none without a
    // backend, or where the account's token could not go.
    static std::optional<QUrl> backendEndpoint(const QString &baseURL);
    // The last `count` characters without clustering more of the text than its tail.
    static QString tailCharacters(const QString &text, qsizetype count);
    // The request body for a snapshot (redaction aside), for tests.
    QJsonValue requestBody(const Snapshot &snapshot, const QString &revision, Trigger trigger) const;

    static QList<Item> validatedEvidence(const QList<ReplyItem> &items, const QString &transcript);
    static std::optional<Action> validatedAction(const std::optional<ReplyAction> &action, const QString &transcript);
    static std::optional<Coaching> validatedCoaching(
        const std::optional<ReplyCoaching> &coaching, const QString &transcript);
    static QString message(const std::exception &error, const QDateTime &now);
    static QString cooldownMessage(const std::optional<QDateTime> &until, const QString &prefix, const QDateTime &now);

    // "Live Summary is temporarily paused. The footer shows when you can retry."
    static QString backOffText();

    // For tests: the wake loop's next delay, in seconds.
    std::optional<int> nextAutomaticWakeDelay() const;

Q_SIGNALS:
    void changed();

private:
    QDateTime now() const;
    void announce();
    template<typename T> void assign(T &field, T value);

    int resolvedEffectiveCadence(std::optional<qint64> serverEffective, int legacyMinimum) const;
    void mergeRetryDate(const std::optional<QDateTime> &date);
    void synchronizeCall(const std::optional<QString> &callID);
    void synchronizeProfile(const Snapshot &snapshot);
    void invalidateInFlight();
    void cancelLoop();
    void startLoop();
    bool requestIsCurrent(const Snapshot &snapshot, quint64 generation, const TaskContext &context) const;
    void clearFailureBackoff();
    void noteFailure(const std::exception &error, const QDateTime &now);

    QCoro::Task<void> wakeLoop(TaskContext context);
    QCoro::Task<void> refresh(TaskContext context, Trigger trigger);
    QCoro::Task<void> performRefresh(TaskContext context, Snapshot snapshot, Trigger trigger, quint64 generation);
    QCoro::Task<Reply> post(
        TaskContext context, Snapshot snapshot, QString revision, quint64 generation, Trigger trigger);
    void applyCadenceMetadata(const Reply &reply, const QDateTime &at, bool startsCadence);
    void handleFailure(const std::exception &error, const QDateTime &now);

    Collaborators m_collaborators;

    // Published.
    Phase m_phase;
    std::optional<Briefing> m_latest;
    QList<Chapter> m_recap;
    std::optional<QDateTime> m_lastAttempt;
    int m_cadenceSeconds = 600;
    int m_effectiveCadenceSeconds = 600;
    std::optional<QDateTime> m_nextEligibleAt;
    std::optional<int> m_refreshPolicyVersion;
    std::optional<QDateTime> m_nextAutomaticEligibleAt;
    std::optional<QDateTime> m_retryNotBefore;
    bool m_waitingForNewSpeech = false;
    bool m_isEnabled = true;
    LiveSummaryCadence m_selectedCadence = LiveSummaryCadence::adaptive;
    CallAnalysisProfile m_selectedAnalysisProfile;
    bool m_usedBackupModel = false;
    std::optional<QDateTime> m_failureBackoffUntil;
    bool m_automaticHeld = false;

    // Plain state.
    std::optional<QString> m_activeCallID;
    quint64 m_activeProfileRevision = 0;
    QString m_lastSubmittedSpeech;
    std::optional<QString> m_lastSubmittedRevision;
    std::optional<QDateTime> m_lastSuccessfulAt;
    QStringList m_shownHeadlines;
    int m_failureStreak = 0;
    std::optional<TaskHandle<void>> m_loop;
    std::optional<TaskHandle<void>> m_inFlight;
    std::optional<QUuid> m_inFlightToken;
    quint64 m_requestGeneration = 0;
    SnapshotProvider m_snapshot;
    bool m_announcing = false;

    // Last, so it closes first: no task resumes into a half-destroyed service.
    TaskScope m_tasks;
};

} // namespace velmora
