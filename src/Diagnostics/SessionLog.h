#pragma once

#include "Models/AIExchange.h"
#include "Models/Suggestion.h"
#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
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
// Callable from any thread. Each thread records into a ring of its own under that ring's lock, so
// threads recording at once never wait for one another; a thread that ends hands its marks to one
// ring shared by the ended threads and its ring goes, so the rings held follow the threads still
// running. Reading takes the newest 500 of all the rings in the order they were recorded, oldest
// first, and renders them then, once per log.
class SessionBehaviourRecorder final
{
public:
    static constexpr qsizetype capacity = 500;

    explicit SessionBehaviourRecorder(std::function<QDateTime()> now = {});
    ~SessionBehaviourRecorder();

    // The process's recorder, made on first use.
    static SessionBehaviourRecorder &shared();

    void record(const AnalyticsEvent &event);
    void reset();
    // A record still on its way while this reads may be missing.
    QList<SessionLog::BehaviourMark> marks() const;
    // The rings of threads that recorded here and still run.
    qsizetype threadRingCount() const;

private:
    struct Ring;
    struct Rings;
    // None once this thread's rings went at its end.
    Ring *ringOfThisThread();

    std::function<QDateTime()> m_now;
    const quint64 m_id; // never reused, so a thread's cached ring of a recorder gone is never taken
    // Shared with the threads that recorded here: one that ends after the recorder finds it gone.
    std::shared_ptr<Rings> m_rings;
};

} // namespace velmora
