#pragma once

#include "Models/AIExchange.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora {

struct AnalyticsEvent;

namespace SessionLog {

// One usage event as the session log shows it.
struct BehaviourMark
{
    QDateTime at;
    QString name; // the wire name
    std::optional<QString> detail; // "key=value ..." of the wire properties, keys sorted; none without any

    bool operator==(const BehaviourMark &) const = default;
};

// The call's blind-spot scan counters.
struct Scans
{
    int attempts = 0;
    int successes = 0;
    int empty = 0;
    int failures = 0;
    QList<QString> probes;
    std::optional<QString> lastCorrelationID;
    std::optional<double> lastLatencySeconds;

    bool operator==(const Scans &) const = default;
};

// Everything one log shows, gathered by the store at a stop.
struct Input
{
    QUuid sessionID;
    QString title;
    QString goal;
    std::optional<QDateTime> startedAt;
    QDateTime endedAt;
    QString buildVersion = QStringLiteral("unknown");
    QString commit = QStringLiteral("unbaked");
    std::optional<QString> engine;
    QList<TranscriptEntry> entries;
    QList<Suggestion> suggestions;
    QList<AIExchange> exchanges;
    Scans scans;
    QList<BehaviourMark> behaviour;
};

// The detail of a mark for `event`: its wire properties as "key=value" joined with blanks.
std::optional<QString> detailOf(const AnalyticsEvent &event);

// The log as Markdown: header, behaviour, scans, assistant dialog and transcript. Text from the
// call goes in unchanged.
QString markdown(const Input &input);
// "yyyy-MM-dd-HHmm" of the start (else the end) in the current zone, "-", the session id's first
// 8 upper-case characters, ".md".
QString fileName(const Input &input);
// <data directory>/SessionLogs.
QString defaultRoot();
// Writes the log into `folder` (made owner-only when missing) as one private file, replaced
// atomically; the file's path. Throws PrivateFiles::WriteError when it cannot.
QString write(const Input &input, const QString &folder);
// Removes the logs of `sessionID` from `folder`; how many went.
int removeLogsOf(const QUuid &sessionID, const QString &folder);

} // namespace SessionLog

// The newest 500 usage events that went through the store's analytics sink, for the session log.
// Callable from any thread. A ring of 500 slots: the lock covers only the move of a mark built
// before it into its slot; the mark it replaces is freed after.
class SessionBehaviourRecorder final
{
public:
    static constexpr qsizetype capacity = 500;

    explicit SessionBehaviourRecorder(std::function<QDateTime()> now = {});

    // The process's recorder, made on first use.
    static SessionBehaviourRecorder &shared();

    void record(const AnalyticsEvent &event);
    void reset();
    QList<SessionLog::BehaviourMark> marks() const;

private:
    std::function<QDateTime()> m_now;
    mutable QMutex m_lock;
    QList<SessionLog::BehaviourMark> m_ring; // never shared, so a slot's write never copies the ring
    qsizetype m_oldest = 0; // the slot the next mark replaces once the ring is full
};

} // namespace velmora
