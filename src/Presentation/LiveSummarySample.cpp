/*
 * Sets up a private store, a facade and a scripted backend, then plays the steps that bring the
 * facade to the requested scene. Requests end in a lambda that returns whatever reply is set in
 * Parts, so answerNext() must come before the refresh it is meant for. addSpeech() puts lines into
 * the store, refreshNow() asks for a pass, and settle() turns the event loop until the pass is
 * over. The constructor does all this synchronously, so the scene is ready when it returns.
 */
#include "Presentation/LiveSummarySample.h"

#include "AI/LiveSummaryService.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/LiveSummaryFacade.h"
#include "Presentation/Presentation.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// addSpeech() splits a line at its first ": " into speaker and words, so each needs that
// separator.
const QStringList sampleLines {
    u"Dana: The budget’s approved, we’ve got that covered."_s,
    u"Sam: So pricing moves to annual only, we’re dropping monthly."_s,
    u"Dana: The pilot starts in May if finance signs off by Friday."_s,
    u"Sam: Who owns the security review?"_s,
    u"Dana: Sorry, go on — I cut you off."_s,
    u"Sam: Let’s keep the rollout to two teams first."_s,
};

// Each quote repeats words of sampleLines exactly, curly apostrophes included; change the two
// together.
const QByteArray briefingReply = QByteArray(R"({
  "nothingNew": false,
  "refreshPolicyVersion": 1,
  "headline": "Budget approved, owner open",
  "whatChanged": [
    {"text": "Pricing moves to **annual** only; monthly is dropped.", "quote": "pricing moves to annual only, we’re dropping monthly"},
    {"text": "The pilot starts in May, once finance signs off by Friday.", "quote": "The pilot starts in May if finance signs off by Friday"}
  ],
  "whyItMatters": [
    {"text": "Nobody has taken the security review, and the rollout waits on it.", "quote": "Who owns the security review?"}
  ],
  "nextAction": {"text": "Ask Dana who signs off on the budget before Friday.", "rationale": "“Approved” came without a name, and finance’s deadline is close.", "quote": "The budget’s approved, we’ve got that covered."},
  "coaching": {"text": "Let Dana finish before you move on.", "rationale": "She stopped twice to let you in.", "quote": "Sorry, go on", "audience": "self"},
  "recap": [
    {"title": "Budget", "gist": "Approved, but no one said by whom.", "quote": "The budget’s approved"},
    {"title": "Pricing", "gist": "Annual only from next quarter.", "quote": "pricing moves to annual only"},
    {"title": "Pilot timing", "gist": "May, if finance signs off by Friday.", "quote": "The pilot starts in May"},
    {"title": "Rollout", "gist": "Two teams first, security review still unowned.", "quote": "keep the rollout to two teams first"}
  ],
  "execution": {"model": "claude-haiku", "fallbackUsed": false}
})");

// Settings held in memory keep the scene's switch and cadence out of the user's own.
AppStateDependencies sampleDependencies()
{
    AppStateDependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    return dependencies;
}

} // namespace

// The store is declared first because the presentation and the summary refer to it: members are
// destroyed in reverse order, so it outlives both.
struct LiveSummarySample::Parts
{
    AppState store { sampleDependencies() };
    Presentation presentation { store };
    std::unique_ptr<LiveSummaryFacade> summary;
    HttpReply next { 200, briefingReply, {}, {} };
    bool hangs = false;
    int spoken = 0;
};

LiveSummarySample::LiveSummarySample(Scene scene, QObject *parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>())
{
    AppState &store = m_parts->store;
    UserDefaults &defaults = store.userDefaults();
    // Written before the facade exists, because its constructor reads the switch and the cadence
    // straight away.
    defaults.setBool(QString(Config::Keys::liveSummary), scene != Scene::off);
    if (scene == Scene::manual)
        defaults.setString(QString(Config::Keys::liveSummaryCadence), u"manual"_s);

    LiveSummaryService::Collaborators collaborators;
    const QString backend = scene == Scene::noBackend ? QString() : u"https://backend.example.com"_s;
    collaborators.baseURLProvider = [backend] { return backend; };
    collaborators.tokenProvider = [](TaskContext) -> QCoro::Task<std::optional<QString>> { co_return u"sample"_s; };
    // The lambda keeps a plain pointer to the heap-held Parts and reads it at each request, so
    // later changes to `next` and `hangs` take effect.
    Parts *parts = m_parts.get();
    collaborators.send = [parts](TaskContext context, QNetworkRequest, QByteArray) -> QCoro::Task<HttpReply> {
        // An hour's sleep holds the pass in flight for as long as the scene is looked at.
        if (parts->hangs)
            co_await systemSleeper().sleep(context, std::chrono::hours(1));
        co_return parts->next;
    };
    m_parts->summary
        = std::make_unique<LiveSummaryFacade>(store, std::make_unique<LiveSummaryService>(std::move(collaborators)));

    switch (scene) {
    case Scene::briefing:
    case Scene::failedAfterBriefing:
    case Scene::quietAfterBriefing:
        // Six turns speak each sample line once, so all the words the briefing quotes are in the
        // call.
        for (int i = 0; i < 6; ++i)
            addSpeech();
        answerNext(Answer::briefing);
        m_parts->summary->refreshNow();
        settle();
        if (scene == Scene::briefing)
            break;
        // Gives the second refresh new speech. It is the seventh line, and 6 % 6 = 0 brings back
        // the first text.
        addSpeech();
        if (scene == Scene::failedAfterBriefing) {
            m_parts->summary->chooseLens(CallAnalysisLens::risks);
            // The lens change reaches the facade through its coalescer on a later turn; settling
            // lets it arrive before the failing refresh.
            settle();
            answerNext(Answer::failure);
        } else {
            answerNext(Answer::quiet);
        }
        m_parts->summary->refreshNow();
        settle();
        break;
    case Scene::firstRefresh:
        addSpeech();
        m_parts->hangs = true;
        m_parts->summary->refreshNow();
        // A fixed 20 turns let the request start. settle() would wait for an end that does not
        // come and use up its 200 turns.
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        break;
    case Scene::noBackend:
        addSpeech();
        m_parts->summary->refreshNow();
        settle();
        break;
    // These scenes need no speech and no pass; the settings written above make the difference.
    case Scene::waiting:
    case Scene::off:
    case Scene::manual:
        break;
    }
}

// Defined here, where Parts is complete, as the unique_ptr needs to delete it.
LiveSummarySample::~LiveSummarySample() = default;

LiveSummaryFacade &LiveSummarySample::summary() const
{
    return *m_parts->summary;
}

ContextFacade &LiveSummarySample::context() const
{
    return m_parts->presentation.context();
}

NoticesFacade &LiveSummarySample::notices() const
{
    return m_parts->presentation.notices();
}

// Starts no pass itself. The reply stays set for all later requests until it is replaced.
void LiveSummarySample::answerNext(Answer answer)
{
    switch (answer) {
    case Answer::briefing:
        m_parts->next = { 200, briefingReply, {}, {} };
        break;
    case Answer::failure:
        m_parts->next = { 503, R"({"error":"unavailable"})", {}, {} };
        break;
    case Answer::quiet:
        m_parts->next = { 200, R"({"nothingNew":true,"reason":"cadence-cooldown"})", {}, {} };
        break;
    }
}

void LiveSummarySample::addSpeech()
{
    // The text wraps round while the insert position keeps growing, so the line goes after the
    // ones spoken before.
    const QString &line = sampleLines.at(m_parts->spoken % sampleLines.size());
    const qsizetype colon = line.indexOf(u": "_s);
    // For "Sam: Who" the colon is at 3: left(3) is the speaker "Sam" and mid(5) the words "Who".
    const TranscriptEntry entry(QUuid::createUuid(), TranscriptSource::system, line.mid(colon + 2),
        QDateTime::currentDateTime(), line.left(colon));
    appstate::StoreTestSeam::insertLine(m_parts->store, m_parts->spoken, entry);
    ++m_parts->spoken;
}

void LiveSummarySample::settle()
{
    // The limit of 200 turns ends the wait even if a pass hangs.
    for (int turn = 0; turn < 200; ++turn) {
        QCoreApplication::processEvents();
        // A pass may take a few turns to begin, so "none in flight" is believed from the seventh
        // turn on; sooner, it could mean not yet started.
        if (turn > 5 && !m_parts->summary->service().hasPassInFlight())
            break;
    }
    // One more turn lets the service's last coalesced change reach the facade's properties.
    QCoreApplication::processEvents();
}

} // namespace velmora

#include "moc_LiveSummarySample.cpp"
