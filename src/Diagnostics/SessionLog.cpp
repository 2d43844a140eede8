/*
 * Renders a session as a Markdown file and collects the behaviour marks that go into it.
 * markdown() joins five independently built sections; write() stores the result under a name
 * ending in the short session ID, which removeLogsOf() searches for. The recorder gives each
 * thread its own ring, so record() normally takes only that ring's lock, and marks() merges the
 * rings by monotonic time. When a thread ends, its ring is folded into a shared list of ended
 * marks. Where both locks are needed, the Rings lock is taken before a Ring's lock.
 */
#include "SessionLog.h"

#include "Diagnostics/AnalyticsEvent.h"
#include "Persistence/PrivateFiles.h"
#include "Persistence/SessionStore.h"

#include <QDir>
#include <QJsonObject>
#include <QLocale>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace SessionLog {

namespace {

QString stamp(const QDateTime &at)
{
    // The C locale keeps digits and separators the same whatever the user's language; the
    // conversion to local time happens only here and in fileStamp(), at rendering.
    return QLocale::c().toString(at.toLocalTime(), u"HH:mm:ss"_s);
}

QString fileStamp(const QDateTime &at)
{
    return QLocale::c().toString(at.toLocalTime(), u"yyyy-MM-dd-HHmm"_s);
}

QString shortID(const QUuid &id)
{
    // fileName() and removeLogsOf() both rely on this exact form, the first eight hex digits in
    // upper case. Changing it would leave existing files unmatched.
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

QString durationText(const Input &input)
{
    if (!input.startedAt)
        return u"unknown"_s;
    // For example, 125.9 seconds become 125 and print as "2m 5s".
    const qint64 seconds = input.startedAt->msecsTo(input.endedAt) / 1000; // truncated toward zero
    return u"%1m %2s"_s.arg(seconds / 60).arg(seconds % 60);
}

QString header(const Input &input)
{
    QStringList lines {
        u"# Session "_s + shortID(input.sessionID),
        QString(),
        u"| | |"_s,
        u"|---|---|"_s,
        u"| title | "_s + (input.title.isEmpty() ? u"—"_s : input.title) + u" |"_s,
    };
    const QString goal = input.goal.trimmed();
    lines << u"| goal | "_s + (goal.isEmpty() ? u"— (none set)"_s : goal) + u" |"_s;
    lines << u"| started | "_s + (input.startedAt ? stamp(*input.startedAt) : u"—"_s) + u" |"_s;
    lines << u"| duration | "_s + durationText(input) + u" |"_s;
    lines << u"| build | "_s + input.buildVersion + u" · "_s + input.commit.left(12) + u" |"_s;
    if (input.engine)
        lines << u"| transcription | "_s + *input.engine + u" |"_s;
    // The empty last entry makes the section end in a newline. The newline that markdown() joins
    // with then yields a blank line before the next heading, so each section has to end this way.
    lines << QString();
    return lines.join(u'\n');
}

QString behaviour(const Input &input)
{
    if (input.behaviour.isEmpty())
        return u"## What the person did\n\nNothing recorded.\n"_s;
    QStringList lines { u"## What the person did"_s, QString() };
    for (const BehaviourMark &mark : input.behaviour) {
        QString line = u"- `"_s + stamp(mark.at) + u"` "_s + mark.name;
        if (mark.detail)
            line += u" — "_s + *mark.detail;
        lines << line;
    }
    lines << QString();
    return lines.join(u'\n');
}

QString suggestionList(const QList<Suggestion> &suggestions)
{
    if (suggestions.isEmpty())
        return u"No ridav uzivu were surfaced.\n"_s;
    QStringList lines { u"### Ridav uzivu surfaced"_s, QString() };
    for (const Suggestion &suggestion : suggestions) {
        lines << u"- **"_s + suggestion.title + u"** — "_s + suggestion.detail;
        if (suggestion.evidence && !suggestion.evidence->isEmpty())
            lines << u"  - evidence: "_s + *suggestion.evidence;
    }
    lines << QString();
    return lines.join(u'\n');
}

QString scans(const Input &input)
{
    const Scans &s = input.scans;
    QStringList lines { u"## Blind-spot scans"_s, QString() };
    // With no attempts the section ends here, leaving out the table and the list of suggestions.
    if (s.attempts < 1) {
        lines << u"**No scan ran.** Not a quality problem — nothing was asked."_s << QString();
        return lines.join(u'\n');
    }
    lines << u"| attempts | answered | empty | failed |"_s << u"|---|---|---|---|"_s
          << u"| %1 | %2 | %3 | %4 |"_s.arg(s.attempts).arg(s.successes).arg(s.empty).arg(s.failures) << QString();
    if (!s.probes.isEmpty())
        lines << u"Probes run: "_s + s.probes.join(u", "_s);
    if (s.lastLatencySeconds)
        lines << u"Last scan took "_s + QString::number(*s.lastLatencySeconds, 'f', 1) + u"s."_s;
    if (s.lastCorrelationID)
        lines << u"Last backend correlation id: `"_s + *s.lastCorrelationID + u"`"_s;
    if (s.empty > 0 && s.successes == 0)
        lines << QString()
              << u"Every scan came back EMPTY — the scanner ran and found nothing worth saying. That is a prompt, "
                 u"goal or grounding question, not a transport one."_s;
    if (s.failures > 0)
        lines << QString()
              << QString::number(s.failures)
                + u" scan(s) FAILED — the request did not complete. That is a transport, quota or backend question, "
                  u"not a quality one."_s;
    // No closing empty entry is needed, since suggestionList() already ends in a newline in both
    // of its forms.
    lines << QString() << suggestionList(input.suggestions);
    return lines.join(u'\n');
}

QString dialog(const Input &input)
{
    if (input.exchanges.isEmpty())
        return u"## Assistant dialog\n\nNo prompts were run.\n"_s;
    QStringList lines { u"## Assistant dialog"_s, QString() };
    for (const AIExchange &exchange : input.exchanges) {
        QString heading = u"### "_s + stamp(exchange.at);
        if (exchange.promptID)
            heading += u" (`"_s + *exchange.promptID + u"`)"_s;
        lines << heading << QString() << u"**Asked:** "_s + exchange.prompt << QString();
        lines << u"**Answered:** "_s + (exchange.answer.isEmpty() ? u"— (empty)"_s : exchange.answer);
        if (exchange.status != AIExchangeStatus::succeeded)
            lines << QString() << u"_Status: "_s + exchange.status.rawValue() + u"_"_s;
        lines << QString();
    }
    return lines.join(u'\n');
}

QString transcript(const Input &input)
{
    if (input.entries.isEmpty())
        return u"## Transcript\n\nEmpty — nothing was transcribed.\n"_s;
    QStringList lines { u"## Transcript"_s, QString() };
    for (const TranscriptEntry &entry : input.entries) {
        // Lines without a named speaker are labelled with the raw name of their source.
        const QString label = entry.speaker() ? *entry.speaker() : entry.source().rawValue();
        lines << u"`"_s + stamp(entry.timestamp()) + u"` **"_s + label + u":** "_s + entry.text();
    }
    lines << QString();
    return lines.join(u'\n');
}

} // namespace

std::optional<QString> detailOf(const AnalyticsEvent &event)
{
    // The wire properties rendered straight from the event's, sorted by key as the funnel sends
    // them: no JSON object is built for a line of text, since every event of the call makes one.
    const QMap<QString, AnalyticsValue> all = event.properties();
    QString detail;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const std::optional<QString> text = wireTextOf(it.value());
        // A value with no wire text drops its key as well. The separator is added only once
        // something has been written, so a skipped first property leaves no leading space:
        // "count=3 mode=live".
        if (!text)
            continue;
        if (!detail.isEmpty())
            detail += u' ';
        detail += it.key() + u'=' + *text;
    }
    return detail.isEmpty() ? std::nullopt : std::optional<QString>(detail);
}

QString markdown(const Input &input)
{
    return QStringList { header(input), behaviour(input), scans(input), dialog(input), transcript(input) }.join(u'\n')
        + u'\n';
}

QString fileName(const Input &input)
{
    // The end time stands in when the start is unknown, so the name always has a time part for the
    // pattern in removeLogsOf() to match.
    return fileStamp(input.startedAt.value_or(input.endedAt)) + u'-' + shortID(input.sessionID) + u".md"_s;
}

QString defaultRoot()
{
    return SessionStore::dataDirectory() + u"/SessionLogs"_s;
}

// Returns the path only when both the folder and the file were written; a failure of either is
// thrown as a WriteError carrying its cause.
QString write(const Input &input, const QString &folder)
{
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::makePrivateFolder(folder, &failure))
        throw PrivateFiles::WriteError(failure);
    const QString path = QDir(folder).filePath(fileName(input));
    if (!PrivateFiles::writeAtomically(path, markdown(input).toUtf8(), &failure))
        throw PrivateFiles::WriteError(failure);
    return path;
}

// Matches on the ID suffix because the caller has no time to rebuild the full name from. The
// result counts files actually removed, so one that can't be deleted is left out, and a folder
// with no match gives 0.
int removeLogsOf(const QUuid &sessionID, const QString &folder)
{
    const QDir dir(folder);
    const QStringList names
        = dir.entryList({ u"*-"_s + shortID(sessionID) + u".md"_s }, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    int removed = 0;
    for (const QString &name : names)
        removed += QFile::remove(dir.filePath(name)) ? 1 : 0;
    return removed;
}

} // namespace SessionLog

namespace {

// Starts at 1 because 0 marks an empty per-thread cache. IDs are not reused, so a new recorder at
// a destroyed one's address can't be mistaken for it.
std::atomic<quint64> nextRecorderID { 1 };

} // namespace

// One thread's marks, oldest replaced first once full. `order` is the monotonic clock's reading
// at the record, the same for every thread, so that the rings can be read back in one order.
struct alignas(64) SessionBehaviourRecorder::Ring
{
    struct Entry
    {
        qint64 order = 0;
        QDateTime at;
        AnalyticsEvent event;
    };

    // Taken by the owning thread in record() and by marks(), reset() and retire(), so writers on
    // different threads don't wait for each other here.
    QMutex lock;
    QList<Entry> entries; // never shared, so a slot's write never copies the ring
    qsizetype oldest = 0; // the slot the next mark replaces once the ring is full

    // Oldest first.
    QList<Entry> ordered() const
    {
        // The caller holds the lock. With four full slots and `oldest` at 1, the slots are read as
        // 1, 2, 3, 0; while the ring is still filling, `oldest` is 0 and they are read as stored.
        QList<Entry> result;
        result.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i)
            result.append(entries.at((oldest + i) % entries.size()));
        return result;
    }
};

struct SessionBehaviourRecorder::Rings
{
    mutable QMutex lock;
    // Held by pointer because threads keep raw Ring addresses, which must stay valid when the
    // vector grows or an earlier ring is erased.
    std::vector<std::unique_ptr<Ring>> running;
    // The newest marks of the threads that ended, oldest first, at most `capacity`.
    QList<Ring::Entry> ended;

    Ring *add()
    {
        const QMutexLocker locker(&lock);
        return running.emplace_back(std::make_unique<Ring>()).get();
    }

    static bool earlier(const Ring::Entry &a, const Ring::Entry &b) { return a.order < b.order; }

    // A mark of a thread whose rings already went, from another thread-local's clean-up.
    void addEnded(Ring::Entry entry)
    {
        const QMutexLocker locker(&lock);
        // Inserting at the upper bound keeps the list sorted, which the merge in retire() needs,
        // and puts a mark after those with the same reading.
        ended.insert(std::upper_bound(ended.begin(), ended.end(), entry, earlier), std::move(entry));
        if (ended.size() > capacity)
            ended.removeFirst();
    }

    // Called by the ending thread, the ring's only writer.
    void retire(Ring *ring)
    {
        // Freed after the lock is let go.
        QList<Ring::Entry> kept;
        std::unique_ptr<Ring> gone;
        const QMutexLocker locker(&lock);
        const auto found = std::find_if(
            running.begin(), running.end(), [ring](const std::unique_ptr<Ring> &held) { return held.get() == ring; });
        if (found == running.end())
            return;
        const QList<Ring::Entry> own = [ring] {
            const QMutexLocker ringLocker(&ring->lock);
            return ring->ordered();
        }();
        kept.reserve(ended.size() + own.size());
        // Both inputs are already sorted: `ended` by its own rule, the ring because its single
        // writer reads a clock that never goes back.
        std::merge(std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()), own.cbegin(),
            own.cend(), std::back_inserter(kept), earlier);
        // Drops the oldest surplus. If the capacity were 4, three ended marks and three of this
        // ring would make six, and the first two would go.
        if (kept.size() > capacity)
            kept.remove(0, kept.size() - capacity);
        ended.swap(kept);
        gone = std::move(*found);
        running.erase(found);
    }
};

// In UTC: reading the local zone from many threads at once races inside the C library; the log
// shows each mark in the local zone when it is written.
SessionBehaviourRecorder::SessionBehaviourRecorder(std::function<QDateTime()> now)
    : m_now(now ? std::move(now) : std::function<QDateTime()>([] { return QDateTime::currentDateTimeUtc(); }))
    , m_id(nextRecorderID.fetch_add(1, std::memory_order_relaxed))
    , m_rings(std::make_shared<Rings>())
{ }

// Threads refer to the rings only weakly, so letting go of m_rings normally frees them. A thread's
// cached pointer may outlast its ring but is not followed, because no later recorder has the same
// ID.
SessionBehaviourRecorder::~SessionBehaviourRecorder() = default;

SessionBehaviourRecorder &SessionBehaviourRecorder::shared()
{
    static SessionBehaviourRecorder recorder;
    return recorder;
}

SessionBehaviourRecorder::Ring *SessionBehaviourRecorder::ringOfThisThread()
{
    // Nearly every record goes to the process's one recorder, so one cached ring a thread is enough
    // on the fast path; it stays trivial so that path pays no thread-exit bookkeeping.
    static thread_local struct
    {
        quint64 recorder = 0;
        Ring *ring = nullptr;
    } cached;
    // Compares IDs, not addresses. A thread that alternates between recorders misses here each
    // time and takes the slower lookup below.
    if (cached.recorder == m_id)
        return cached.ring;

    // A plain bool has no destructor, so it can still be read after threadRings has been destroyed
    // during thread exit.
    static thread_local bool ended = false;
    if (ended)
        return nullptr;
    // Every ring of this thread, handed to its recorder's ended marks when the thread ends.
    struct Held
    {
        quint64 recorder;
        std::weak_ptr<Rings> rings;
        Ring *ring;
    };
    static thread_local struct ThreadRings
    {
        std::vector<Held> held;
        ~ThreadRings()
        {
            // Both are set before the rings are retired. A record made later by another
            // thread-local's destructor then misses the cache, gets null and goes to addEnded(),
            // instead of writing to a freed ring.
            ended = true;
            cached = {};
            for (const Held &each : held)
                if (const std::shared_ptr<Rings> rings = each.rings.lock())
                    rings->retire(each.ring);
        }
    } threadRings;

    // Clears out entries of destroyed recorders, so a long-lived thread's list doesn't grow with
    // each recorder it has ever used.
    std::erase_if(threadRings.held, [](const Held &each) { return each.rings.expired(); });
    const auto found = std::find_if(
        threadRings.held.cbegin(), threadRings.held.cend(), [this](const Held &each) { return each.recorder == m_id; });
    // A ring evicted from the cache by another recorder is found again here; adding a second would
    // split this thread's marks.
    Ring *ring = found != threadRings.held.cend() ? found->ring : m_rings->add();
    if (found == threadRings.held.cend())
        threadRings.held.push_back({ m_id, m_rings, ring });
    cached = { m_id, ring };
    return ring;
}

void SessionBehaviourRecorder::record(const AnalyticsEvent &event)
{
    // The time is read and the event copied before any lock is taken, so m_now never runs under
    // one.
    Ring::Entry entry { std::chrono::steady_clock::now().time_since_epoch().count(), m_now(), event };
    Ring *const ring = ringOfThisThread();
    if (!ring) {
        m_rings->addEnded(std::move(entry));
        return;
    }
    {
        const QMutexLocker locker(&ring->lock);
        if (ring->entries.size() < capacity) {
            // The full capacity is reserved on the first mark, and again after reset(), which
            // takes the old buffer away. Later appends therefore don't reallocate under the lock.
            if (ring->entries.capacity() < capacity)
                ring->entries.reserve(capacity);
            ring->entries.append(std::move(entry));
            return;
        }
        std::swap(ring->entries[ring->oldest], entry);
        // Wraps to the start: with a capacity of 4, slot 3 is followed by slot 0.
        ring->oldest = (ring->oldest + 1) % capacity;
    }
    // `entry` now holds the replaced one, freed here outside the lock.
}

void SessionBehaviourRecorder::reset()
{
    // Declared before the lock so that the old marks are freed after it is released; `dropped`
    // below does the same for each ring's lock.
    QList<Ring::Entry> endedDropped;
    const QMutexLocker ringsLocker(&m_rings->lock);
    for (const std::unique_ptr<Ring> &ring : m_rings->running) {
        QList<Ring::Entry> dropped;
        const QMutexLocker locker(&ring->lock);
        // Rings are emptied but stay registered, because their threads still hold pointers to
        // them.
        dropped.swap(ring->entries);
        ring->oldest = 0;
    }
    endedDropped.swap(m_rings->ended);
}

// Counts the rings of threads still running; marks of ended threads sit in `ended` and have no
// ring.
qsizetype SessionBehaviourRecorder::threadRingCount() const
{
    const QMutexLocker locker(&m_rings->lock);
    return qsizetype(m_rings->running.size());
}

QList<SessionLog::BehaviourMark> SessionBehaviourRecorder::marks() const
{
    struct Held
    {
        qsizetype ring;
        qsizetype position; // in its ring, oldest first: keeps a thread's own order on a tie
        Ring::Entry entry;
    };
    std::vector<Held> held;
    {
        const QMutexLocker ringsLocker(&m_rings->lock);
        // The ended threads' marks read as ring 0.
        for (qsizetype i = 0; i < m_rings->ended.size(); ++i)
            held.push_back({ 0, i, m_rings->ended.at(i) });
        qsizetype ringIndex = 1;
        for (const std::unique_ptr<Ring> &ring : m_rings->running) {
            const QMutexLocker locker(&ring->lock);
            // An empty ring never enters the loop, so the remainder is not taken by zero.
            const qsizetype size = ring->entries.size();
            for (qsizetype i = 0; i < size; ++i)
                held.push_back({ ringIndex, i, ring->entries.at((ring->oldest + i) % size) });
            ++ringIndex;
        }
    }
    // Ring and position settle equal clock readings, giving a total order and a repeatable result
    // although std::sort isn't stable.
    std::sort(held.begin(), held.end(), [](const Held &a, const Held &b) {
        return std::tie(a.entry.order, a.ring, a.position) < std::tie(b.entry.order, b.ring, b.position);
    });
    QList<SessionLog::BehaviourMark> marks;
    // Each ring may hold up to `capacity` marks, so the merged list can exceed it and only the
    // newest are kept: with a capacity of 4 and ten marks, the first six are skipped.
    const std::size_t first = held.size() > std::size_t(capacity) ? held.size() - std::size_t(capacity) : 0;
    marks.reserve(qsizetype(held.size() - first));
    // Text is built after the locks are released and only for the marks that are kept, so
    // rendering doesn't hold up threads that are recording.
    for (std::size_t i = first; i < held.size(); ++i)
        marks.append({ held[i].entry.at, held[i].entry.event.name(), SessionLog::detailOf(held[i].entry.event) });
    return marks;
}

} // namespace velmora
