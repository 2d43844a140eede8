#include "CallDetector.h"

#include "Config/Config.h"
#include "Detection/CallAppIdentities.h"
#include "Detection/CallAudioActivityReader.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/ProcessList.h"
#include "Platform/WindowList.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

constexpr auto scanInterval = 2s;
constexpr qint64 staleSampleMs = 5000; // older samples are no sample; longer gaps restart runs
constexpr qint64 duplexReportMs = 2000; // duplex this long reports
constexpr qint64 idleForgetMs = 8000; // idle this long forgets the app
constexpr qint64 windowCacheMs = 10000; // cached windows serve this long
constexpr qint64 windowThrottleMs = 2000; // window reads start at most this often

qint64 msBetween(const QDateTime &from, const QDateTime &to)
{
    return from.msecsTo(to);
}

bool containsCaseInsensitive(const QStringList &list, const QString &value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

struct TitlePattern
{
    QString pattern;
    QString label;
};

const QList<TitlePattern> &titlePatterns()
{
    static const QList<TitlePattern> patterns = {
        { u"google meet"_s, u"Google Meet"_s },
        { u"meet.google.com"_s, u"Google Meet"_s },
        { u"zoom meeting"_s, u"Zoom"_s },
        { u"webex meeting"_s, u"Webex"_s },
        { u"microsoft teams meeting"_s, u"Microsoft Teams"_s },
        { u"whereby"_s, u"Whereby"_s },
        { u"jitsi meet"_s, u"Jitsi"_s },
    };
    return patterns;
}

} // namespace

const QStringList &CallDetector::meetingApps()
{
    static const QStringList apps = { u"us.zoom.xos"_s, u"com.microsoft.teams"_s, u"com.microsoft.teams2"_s,
        u"com.webex.meetingmanager"_s, u"com.cisco.webexmeetingsapp"_s, u"com.hnc.Discord"_s,
        u"com.tinyspeck.slackmacgap"_s, u"com.apple.FaceTime"_s };
    return apps;
}

const QStringList &CallDetector::commApps()
{
    static const QStringList apps = meetingApps()
        + QStringList { u"net.whatsapp.WhatsApp"_s, u"ru.keepcoder.Telegram"_s, u"com.tdesktop.Telegram"_s,
              u"org.whispersystems.signal-desktop"_s, u"com.viber.osx"_s, u"com.skype.skype"_s };
    return apps;
}

const QStringList &CallDetector::mediaApps()
{
    static const QStringList apps = { u"com.apple.Music"_s, u"com.spotify.client"_s, u"com.apple.TV"_s,
        u"com.apple.QuickTimePlayerX"_s, u"org.videolan.vlc"_s, u"com.colliderli.iina"_s, u"com.apple.podcasts"_s };
    return apps;
}

const QStringList &CallDetector::browserApps()
{
    static const QStringList apps
        = { u"com.google.chrome"_s, u"com.google.chrome.beta"_s, u"com.google.chrome.canary"_s, u"com.apple.safari"_s,
              u"com.apple.safaritechnologypreview"_s, u"org.mozilla.firefox"_s,
              u"org.mozilla.firefoxdeveloperedition"_s, u"com.microsoft.edgemac"_s, u"company.thebrowser.browser"_s,
              u"com.brave.browser"_s, u"com.vivaldi.vivaldi"_s, u"com.operasoftware.opera"_s };
    return apps;
}

const QStringList &CallDetector::meetingListingApps()
{
    static const QStringList apps = { u"ai.fireflies.desktop"_s, u"ai.fireflies.fireflies"_s, u"com.fireflies.app"_s,
        u"ai.otter.otter"_s, u"com.otter.desktop"_s, u"ai.fathom.app"_s, u"com.granola.granola"_s, u"tv.tldv.app"_s,
        u"ai.read.read"_s, u"com.tinyspeck.slackmacgap"_s, u"notion.id"_s, u"com.notion.desktop"_s, u"com.apple.iCal"_s,
        u"com.flexibits.fantastical2.mac"_s, u"com.microsoft.Outlook"_s, u"com.readdle.smartemail-Mac"_s };
    return apps;
}

std::optional<QString> CallDetector::canonicalLabel(const QString &bundleID)
{
    static const QHash<QString, QString> labels = {
        { u"us.zoom.xos"_s, u"Zoom"_s },
        { u"com.microsoft.teams"_s, u"Microsoft Teams"_s },
        { u"com.microsoft.teams2"_s, u"Microsoft Teams"_s },
        { u"com.webex.meetingmanager"_s, u"Webex"_s },
        { u"com.cisco.webexmeetingsapp"_s, u"Webex"_s },
        { u"com.hnc.discord"_s, u"Discord"_s },
        { u"com.tinyspeck.slackmacgap"_s, u"Slack"_s },
        { u"com.apple.facetime"_s, u"FaceTime"_s },
        { u"ru.keepcoder.telegram"_s, u"Telegram"_s },
        { u"com.tdesktop.telegram"_s, u"Telegram"_s },
        { u"net.whatsapp.whatsapp"_s, u"WhatsApp"_s },
        { u"org.whispersystems.signal-desktop"_s, u"Signal"_s },
        { u"com.viber.osx"_s, u"Viber"_s },
        { u"com.skype.skype"_s, u"Skype"_s },
    };
    const auto it = labels.constFind(bundleID.toLower());
    return it == labels.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> CallDetector::meetingTitleLabel(const QString &title)
{
    const QString lowered = title.toLower();
    for (const TitlePattern &pattern : titlePatterns()) {
        if (lowered.contains(pattern.pattern))
            return pattern.label;
    }
    return std::nullopt;
}

CallDetector::CallDetector(UserDefaults &defaults, AudioReader audioReader, WindowReader windowReader,
    ClockReader clock, SuppressionCheck suppressionCheck, Sleeper *sleeper, QObject *parent)
    : QObject(parent)
    , m_audioReader(audioReader ? std::move(audioReader) : AudioReader([](TaskContext context) {
        return CallAudioActivityReader::read(context);
    }))
    , m_windowReader(windowReader ? std::move(windowReader) : WindowReader(&CallDetector::readWindows))
    , m_clock(clock ? std::move(clock) : ClockReader([] { return systemClock().now(); }))
    , m_suppressionCheck(suppressionCheck ? std::move(suppressionCheck) : SuppressionCheck([defaults] {
        return Config::ignoreMediaApps(defaults) && isMediaAppRunning();
    }))
    , m_sleeper(sleeper ? *sleeper : systemSleeper())
{ }

CallDetector::~CallDetector()
{
    m_scanTask.cancel();
    m_windowTask.cancel();
}

void CallDetector::start()
{
    if (m_scanTask.isValid())
        return;
    QPointer<CallDetector> self(this);
    Sleeper &sleeper = m_sleeper;
    m_scanTask = async::spawn(TaskContext(), [self, &sleeper](TaskContext context) -> QCoro::Task<void> {
        while (true) {
            context.checkCancellation();
            if (self)
                co_await self->scan(context);
            co_await sleeper.sleep(context, scanInterval);
        }
    });
}

void CallDetector::stop()
{
    ++m_stops;
    m_scanTask.cancel();
    m_scanTask = {};
    m_windowTask.cancel();
    m_windowTask = {};
    m_cachedWindows.clear();
    m_windowsReadAt.reset();
    m_windowRefreshAttempt.reset();
    m_observations.clear();
}

QCoro::Task<void> CallDetector::scan(TaskContext context)
{
    QPointer<CallDetector> self(this);
    const QDateTime sampledAt = m_clock();
    const std::optional<QList<CallAudioActivity>> activity = co_await m_audioReader(context);
    // The detector may have gone or stopped while the sound server answered.
    context.checkCancellation();
    if (!self)
        co_return;
    const QDateTime now = m_clock();
    const bool fresh = m_windowsReadAt && msBetween(*m_windowsReadAt, now) <= windowCacheMs;
    const QList<CallWindow> windows = fresh ? m_cachedWindows : QList<CallWindow>();
    const bool suppressed = m_suppressionCheck();
    observe(activity, windows, suppressed, sampledAt, now);
    if (!self || !activity)
        co_return;
    for (const CallAudioActivity &entry : *activity) {
        const QString key = entry.bundleID.toLower();
        if (!browserApps().contains(key) || !entry.inputRunning)
            continue;
        const auto it = m_observations.constFind(key);
        if (it == m_observations.cend() || !it->notified) {
            refreshWindows(now);
            break;
        }
    }
}

void CallDetector::refreshWindows(const QDateTime &now)
{
    if (m_windowTask.isValid())
        return;
    if (m_windowRefreshAttempt && msBetween(*m_windowRefreshAttempt, now) < windowThrottleMs)
        return;
    m_windowRefreshAttempt = now;
    QPointer<CallDetector> self(this);
    WindowReader reader = m_windowReader;
    m_windowTask = async::spawn(TaskContext(), [self, reader](TaskContext context) -> QCoro::Task<void> {
        const std::optional<QList<CallWindow>> windows = co_await reader(context);
        if (context.isCancelled() || !self)
            co_return;
        self->m_cachedWindows = windows.value_or(QList<CallWindow>());
        self->m_windowsReadAt = windows ? std::optional<QDateTime>(self->m_clock()) : std::nullopt;
        self->m_windowTask = {};
    });
}

void CallDetector::observe(const std::optional<QList<CallAudioActivity>> &activity, const QList<CallWindow> &windows,
    bool suppressed, const std::optional<QDateTime> &sampledAt, const QDateTime &now)
{
    const QDateTime sample = sampledAt.value_or(now);
    // 1. No sample: every run restarts, nothing else changes.
    if (!activity || msBetween(sample, now) > staleSampleMs) {
        for (Observation &observation : m_observations) {
            observation.firstDuplexAt.reset();
            observation.idleSince.reset();
        }
        return;
    }
    // 2. Processes of one app merge into one key.
    struct Directions
    {
        bool input = false;
        bool output = false;
    };
    QHash<QString, Directions> current;
    for (const CallAudioActivity &entry : *activity) {
        Directions &directions = current[entry.bundleID.toLower()];
        directions.input = directions.input || entry.inputRunning;
        directions.output = directions.output || entry.outputRunning;
    }
    // 3. Apps gone quiet.
    const QStringList known = m_observations.keys();
    for (const QString &key : known) {
        const auto active = current.constFind(key);
        if (active != current.cend() && (active->input || active->output))
            continue;
        Observation &observation = m_observations[key];
        observation.firstDuplexAt.reset();
        if (msBetween(observation.lastSampleAt, now) > staleSampleMs)
            observation.idleSince.reset();
        if (!observation.idleSince)
            observation.idleSince = now;
        observation.lastSampleAt = now;
        if (msBetween(*observation.idleSince, now) >= idleForgetMs)
            m_observations.remove(key);
    }
    // 4. Active apps, in ascending key order.
    QStringList keys = current.keys();
    std::sort(keys.begin(), keys.end());
    QPointer<CallDetector> self(this);
    const quint64 stops = m_stops;
    for (const QString &key : std::as_const(keys)) {
        const Directions directions = current.value(key);
        if (!directions.input && !directions.output) {
            if (auto it = m_observations.find(key); it != m_observations.end())
                it->firstDuplexAt.reset();
            continue;
        }
        std::optional<QString> label;
        if (containsCaseInsensitive(commApps(), key)) {
            label = canonicalLabel(key);
        } else if (browserApps().contains(key)) {
            for (const CallWindow &window : windows) {
                if (isMeetingWindow(window, key)) {
                    label = meetingTitleLabel(window.title);
                    break;
                }
            }
        } else {
            continue;
        }
        Observation observation = m_observations.value(key, Observation { std::nullopt, std::nullopt, now, false });
        if (msBetween(observation.lastSampleAt, now) > staleSampleMs)
            observation.firstDuplexAt.reset();
        observation.idleSince.reset();
        observation.lastSampleAt = now;
        if (directions.input && directions.output && label) {
            if (observation.firstDuplexAt && msBetween(*observation.firstDuplexAt, now) >= duplexReportMs
                && !observation.notified) {
                observation.notified = true;
                m_observations.insert(key, observation);
                if (!suppressed && onCallDetected) {
                    onCallDetected(*label);
                    if (!self || m_stops != stops)
                        return; // the callback took the detector down or stopped it
                }
            } else if (!observation.firstDuplexAt) {
                observation.firstDuplexAt = now;
            }
        } else {
            observation.firstDuplexAt.reset();
        }
        m_observations.insert(key, observation);
    }
}

bool CallDetector::isMeetingWindow(const CallWindow &window, const QString &key)
{
    if (!window.ownerBundleID || window.ownerBundleID->isEmpty())
        return false;
    const QString owner = window.ownerBundleID->toLower();
    if (owner != key || containsCaseInsensitive(meetingListingApps(), owner))
        return false;
    if (!containsCaseInsensitive(browserApps(), owner) && !containsCaseInsensitive(meetingApps(), owner))
        return false;
    return meetingTitleLabel(window.title).has_value();
}

QCoro::Task<std::optional<QList<CallDetector::CallWindow>>> CallDetector::readWindows(TaskContext context)
{
    QList<VisibleWindow> visible;
    try {
        visible = co_await windowListProvider()->visibleWindows(context);
    } catch (const Error &) {
        co_return std::nullopt;
    }
    QList<CallWindow> windows;
    for (const VisibleWindow &window : std::as_const(visible)) {
        if (!window.title)
            continue;
        std::optional<QString> owner;
        if (window.owner && !window.owner->identifier.isEmpty())
            owner = CallAppIdentities::bundleID(QStringList { window.owner->identifier });
        windows << CallWindow { *window.title, owner };
    }
    co_return windows;
}

bool CallDetector::isMediaAppRunning()
{
    for (const ProcessList::RunningProcess &process : ProcessList::running()) {
        QStringList identities;
        if (process.flatpakID)
            identities << *process.flatpakID;
        identities << process.binaryName;
        if (mediaApps().contains(CallAppIdentities::bundleID(identities)))
            return true;
    }
    return false;
}

QList<CallDetector::CommAppCandidate> CallDetector::acousticCandidate(
    const QList<CommAppCandidate> &candidates, const QList<CallAudioActivity> &activity)
{
    QSet<QString> input;
    QSet<QString> output;
    for (const CallAudioActivity &entry : activity) {
        if (entry.inputRunning)
            input.insert(entry.bundleID.toLower());
        if (entry.outputRunning)
            output.insert(entry.bundleID.toLower());
    }
    QList<CommAppCandidate> result;
    for (const CommAppCandidate &candidate : candidates) {
        const QString key = candidate.bundleID.toLower();
        if (input.contains(key) && output.contains(key))
            result << candidate;
    }
    return result;
}

std::optional<CallDetector::CommAppCandidate> CallDetector::rankedCommApp(const QList<CommAppCandidate> &candidates)
{
    std::optional<CommAppCandidate> best;
    int bestScore = -1;
    for (const CommAppCandidate &candidate : candidates) {
        if (!commApps().contains(candidate.bundleID))
            continue;
        const int score = (candidate.isActive ? 100 : 0) + (meetingApps().contains(candidate.bundleID) ? 50 : 0);
        if (score > bestScore || (score == bestScore && candidate.bundleID < best->bundleID)) {
            best = candidate;
            bestScore = score;
        }
    }
    return best;
}

std::optional<QString> CallDetector::label(const CommAppCandidate &candidate)
{
    if (auto canonical = canonicalLabel(candidate.bundleID))
        return canonical;
    return candidate.localizedName.value_or(candidate.bundleID);
}

QCoro::Task<std::optional<CallDetector::CommAppCandidate>> CallDetector::currentCommAppCandidate(TaskContext context)
{
    // The frontmost app is the owner of the topmost window.
    std::optional<QString> frontmost;
    try {
        const QList<VisibleWindow> windows = co_await windowListProvider()->visibleWindows(context);
        for (const VisibleWindow &window : windows) {
            if (window.owner && !window.owner->identifier.isEmpty()) {
                frontmost = CallAppIdentities::bundleID(QStringList { window.owner->identifier });
                break;
            }
        }
    } catch (const Error &) {
        // No window system: no app counts as frontmost.
    }
    QList<CommAppCandidate> candidates;
    QSet<QString> seen;
    for (const ProcessList::RunningProcess &process : ProcessList::running()) {
        QStringList identities;
        if (process.flatpakID)
            identities << *process.flatpakID;
        identities << process.binaryName;
        const QString bundleID = CallAppIdentities::bundleID(identities);
        if (bundleID.isEmpty() || seen.contains(bundleID))
            continue;
        seen.insert(bundleID);
        candidates << CommAppCandidate { bundleID, std::nullopt, frontmost == bundleID };
    }
    const std::optional<QList<CallAudioActivity>> activity = co_await CallAudioActivityReader::read(context);
    if (!activity)
        co_return std::nullopt;
    co_return rankedCommApp(acousticCandidate(candidates, *activity));
}

QCoro::Task<std::optional<QString>> CallDetector::currentCommAppLabel(TaskContext context)
{
    const std::optional<CommAppCandidate> candidate = co_await currentCommAppCandidate(context);
    if (!candidate)
        co_return std::nullopt;
    co_return label(*candidate);
}

} // namespace velmora
