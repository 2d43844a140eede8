#include "SampleCall.h"

#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreTestSeam.h"
#include "DecisionsFacade.h"
#include "Presentation.h"

#include "AI/DecisionLogService.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Settings of its own, never the user's; a ledger backend, which no request reaches: the sample
// has no account to send one with.
AppStateDependencies sampleDependencies()
{
    AppStateDependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    auto ledger = std::make_shared<DecisionLogService::Backend>();
    ledger->environment.build.backendURL = u"https://ledger.example.com"_s;
    dependencies.decisionLedgerBackend = ledger;
    return dependencies;
}

} // namespace

struct SampleCall::Parts
{
    AppState store { sampleDependencies() };
    Presentation presentation { store };
};

namespace {

QList<TranscriptEntry> sampleLines(const QDateTime &start)
{
    const struct
    {
        int second;
        TranscriptSource source;
        const char16_t *speaker;
        const char16_t *text;
    } lines[] = {
        { 4, TranscriptSource::system, u"Anna", u"Thanks for joining. Let's start with where the launch date stands." },
        { 11, TranscriptSource::mic, nullptr,
            u"We're on track for the twelfth if the security review closes this week." },
        { 19, TranscriptSource::system, u"Bob", u"The review has two open findings; both have fixes in testing." },
        { 27, TranscriptSource::system, u"Anna", u"Good. Then pricing is the only thing left to decide today." },
        { 34, TranscriptSource::system, u"Bob", u"Annual stays at the current price; monthly goes up by two dollars." },
        { 39, TranscriptSource::system, u"Bob", u"That keeps us under the nearest competitor on both plans." },
        { 47, TranscriptSource::mic, nullptr, u"Then that's the proposal we take to Thursday's review." },
    };
    QList<TranscriptEntry> entries;
    for (const auto &line : lines)
        entries << TranscriptEntry(QUuid::createUuid(), line.source, QString::fromUtf16(line.text),
            start.addSecs(line.second),
            line.speaker ? std::optional<QString>(QString::fromUtf16(line.speaker)) : std::nullopt);
    return entries;
}

} // namespace

// The screenshots reach the stages through the store's seam: a real recording needs capture
// devices, and a finished call a recording.
SampleCall::SampleCall(Stage stage, QObject *parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>())
{
    AppState &store = m_parts->store;
    using Seam = appstate::StoreTestSeam;
    if (stage == Stage::idle)
        return;
    const QDateTime start = store.recording().sessionDate().value().isValid() ? store.recording().sessionDate().value()
                                                                              : QDateTime::currentDateTime();
    store.callContext().setMeetingTitle(u"Launch readiness review"_s);
    Seam::setContextNotes(store, u"Launch checklist and the pricing options."_s);
    Seam::setTranscript(store, sampleLines(start));
    if (stage == Stage::recording) {
        Seam::setStatus(store, appstate::RecordingStatus::recording);
        Seam::setProvisional(store, { { TranscriptSource::mic, u"I'd keep the annual plan at"_s } });
        store.recording().tickClock(754);
        store.audioMeter->update(0.55);
        Seam::setTranscriptionPerformanceNotice(store,
            TranscriptionPerformanceNotice {
                u"Captions are falling behind on this computer. A lighter model keeps up."_s,
                TranscriptionPerformanceNotice::Action {
                    TranscriptionPerformanceNotice::Action::Kind::useLighterLocalModel, u"base"_s } });
        // Two answers so far, and two blind-spot cards the user has not looked at.
        AIExchange answer;
        answer.status = AIExchangeStatus::succeeded;
        Seam::setAIHistory(store, QList<AIExchange> { answer, answer });
        const QList<Suggestion> cards {
            { .title = u"Nobody has said who signs off the budget."_s, .kind = SuggestionKind::missingInfo },
            { .title = u"Ask what happens to the pilot if the vendor slips a quarter."_s,
                .kind = SuggestionKind::question },
        };
        Seam::setSuggestions(store, cards);
        Seam::setSignalLedger(store, SignalSeenLedger { { cards[0].id, cards[1].id } });
    } else if (stage == Stage::afterCall) {
        Seam::setSuggestedMeetingTitle(store, std::optional<QString>(u"Launch date and pricing"_s));
        Seam::setRetainedAudioSeconds(store, 125);
        Seam::setMicrophoneNamingGap(store, MicrophoneNamingGap::farSideAudible);
        Seam::setLastError(store,
            std::optional<QString>(u"Microphone access denied. Allow Brindove to use the "
                                   "microphone in Settings, then start again."_s));
    }
    if (stage == Stage::silentCall || stage == Stage::silencePaused) {
        const bool paused = stage == Stage::silencePaused;
        Seam::setStatus(store, paused ? appstate::RecordingStatus::paused : appstate::RecordingStatus::recording);
        Seam::setIdleRecordingNotice(
            store, paused ? u"Recording paused after 20 min of silence"_s : u"Still recording — 12 min of silence"_s);
        Seam::setSignedOutNotice(store,
            std::optional<appstate::SignedOutNotice>(
                { paused ? appstate::SignedOutReason::sessionMissingAtLaunch : appstate::SignedOutReason::expired,
                    u"anna@example.com"_s }));
    }
    // The facades take what was set on their next turn.
    QCoreApplication::processEvents();
}

SampleCall::~SampleCall() = default;

Presentation &SampleCall::presentation() const
{
    return m_parts->presentation;
}

void SampleCall::setLedgerSample(LedgerSample sample)
{
    using Seam = appstate::StoreTestSeam;
    AppState &store = m_parts->store;
    const QString today = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const auto decision = [&](const char16_t *id, const char16_t *title, const char16_t *status) {
        LedgerDecision row;
        row.id = QString::fromUtf16(id);
        row.title = QString::fromUtf16(title);
        row.status = QString::fromUtf16(status);
        row.goalType = u"planning"_s;
        row.createdAt = today;
        return row;
    };
    QList<LedgerDecision> server;
    QList<LedgerDecision> local;
    GroundingReadState read = GroundingReadState::read;
    switch (sample) {
    case LedgerSample::notLoaded:
        read = GroundingReadState::notRead;
        break;
    case LedgerSample::nothingFiled:
        break;
    case LedgerSample::unreachable:
        read = GroundingReadState::unavailable;
        break;
    case LedgerSample::filed:
    case LedgerSample::filedFolded: {
        LedgerDecision launch
            = decision(u"d-101", u"Launch on the twelfth if the security review closes this week", u"decided");
        launch.decidedAt = today;
        server << launch
               << decision(
                      u"d-102", u"Annual plan stays at the current price; monthly goes up by two dollars", u"proposed");
        LedgerDecision kept = decision(u"local-7C1E", u"Take the pricing proposal to Thursday's review", u"decided");
        kept.isLocal = true;
        local << kept;
        break;
    }
    }
    Seam::setLedgerDecisions(store, server);
    Seam::setLocallyCapturedDecisions(store, local);
    Seam::setLedgerReadState(store, read);
    m_parts->presentation.decisions().setCapturedCollapsed(sample == LedgerSample::filedFolded);
    QCoreApplication::processEvents();
}

} // namespace velmora
