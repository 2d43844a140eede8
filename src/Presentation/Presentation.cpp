/*
 * Builds the facades that the user interface works with over one AppState and owns them as child
 * objects. The constructor creates them all except the setup facade, then gives the two model
 * download facades their retry actions. setup() creates the remaining one at its first call and
 * ties it to the navigation facade, from which it learns of setup requests and of the tour. The
 * store has to outlive this object, since facades such as PrepFacade keep a reference to it.
 */
#include "Presentation/Presentation.h"

#include "AI/SentenceEmbeddingSetup.h"
#include "Onboarding/CaptureProbeRunner.h"
#include "Presentation/AISettingsFacade.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/AccountPrivacySettingsFacade.h"
#include "Presentation/AgendaFacade.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Presentation/AppsFacade.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/ContextScreenFacade.h"
#include "Presentation/CopilotBlockFacade.h"
#include "Presentation/CopilotChipsFacade.h"
#include "Presentation/DecisionsFacade.h"
#include "Presentation/EngineFacade.h"
#include "Presentation/ExportFacade.h"
#include "Presentation/FocusFacade.h"
#include "Presentation/GeneralSettingsFacade.h"
#include "Presentation/HistoryFacade.h"
#include "Presentation/HomeFacade.h"
#include "Presentation/LiveSummaryFacade.h"
#include "Presentation/ModelDownloadStatusFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/ParakeetModelFacade.h"
#include "Presentation/PastCallsFacade.h"
#include "Presentation/PostCallFacade.h"
#include "Presentation/PrepFacade.h"
#include "Presentation/PromptDockFacade.h"
#include "Presentation/ProviderKeysFacade.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/RedactionFacade.h"
#include "Presentation/SentenceEmbeddingFacade.h"
#include "Presentation/SetupFacade.h"
#include "Presentation/SignalCardsFacade.h"
#include "Presentation/TranscriptFacade.h"
#include "Presentation/TranscriptionSettingsFacade.h"

#include "AI/RedactingGateway.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/GraniteLiveTranscription.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The members are initialised in the order the class declares them, whatever the order of this
// list, so an initialiser must not count on another facade being ready; wiring between facades
// belongs in the body, where all of them exist. Each facade gets this object as its parent, which
// is possible here because the QObject base is constructed first. Not every facade reads the
// store: redactions come from the shared outbound log, and the download facades from the status
// objects of their speech backends.
Presentation::Presentation(AppState &store, QObject *parent)
    : QObject(parent)
    , m_recording(new RecordingFacade(store, this))
    , m_transcript(new TranscriptFacade(store, this))
    , m_engine(new EngineFacade(store, this))
    , m_postCall(new PostCallFacade(store, this))
    , m_answer(new AnswerFacade(store, this))
    , m_answerFeed(new AnswerFeedFacade(store, this))
    , m_signalCards(new SignalCardsFacade(store, this))
    , m_composer(new ComposerFacade(store, this))
    , m_exports(new ExportFacade(store, this))
    , m_decisions(new DecisionsFacade(store, this))
    , m_context(new ContextFacade(store, this))
    , m_contextScreen(new ContextScreenFacade(store, this))
    , m_account(new AccountFacade(store, this))
    , m_notices(new NoticesFacade(store, this))
    , m_navigation(new NavigationFacade(store, this))
    , m_commands(new CommandsFacade(store, this))
    , m_promptDock(new PromptDockFacade(store, this))
    , m_prep(new PrepFacade(store, this))
    , m_pastCalls(new PastCallsFacade(store, this))
    , m_focus(new FocusFacade(store, this))
    , m_apps(new AppsFacade(store, this))
    , m_history(new HistoryFacade(store, this))
    , m_redactions(new RedactionFacade(OutboundRedactionLog::shared(), this))
    , m_generalSettings(new GeneralSettingsFacade(store, this))
    , m_transcriptionSettings(new TranscriptionSettingsFacade(store, this))
    , m_parakeetModel(new ParakeetModelFacade(store.userDefaults(), this))
    , m_sentenceEmbedding(new SentenceEmbeddingFacade(SentenceEmbeddingSetup::status(), {}, this))
    , m_aiSettings(new AISettingsFacade(store, this))
    , m_connectedAppsSettings(new ConnectedAppsSettingsFacade(store, this))
    , m_accountPrivacySettings(new AccountPrivacySettingsFacade(store, this))
    , m_providerKeys(new ProviderKeysFacade(store, this))
    , m_home(new HomeFacade(store, this))
    , m_liveSummary(new LiveSummaryFacade(store, this))
    , m_agenda(new AgendaFacade(store, this))
    , m_copilotBlock(new CopilotBlockFacade(store, this))
    , m_copilotChips(new CopilotChipsFacade(store, this))
    , m_graniteModelDownload(
          new ModelDownloadStatusFacade(DudodidIDEBackend::downloadStatus(), u"the Granite English speech model"_s,
              u"Until it is ready, English calls use the on-device model chosen in Transcription settings."_s,
              u"English calls use the on-device model chosen in Transcription settings instead."_s, this))
    , m_parakeetModelDownload(
          new ModelDownloadStatusFacade(LocalParakeetToolkit::downloadStatus(), u"the Parakeet speech model"_s,
              u"Parakeet transcribes once it is ready."_s, u"Parakeet transcribes once it is ready."_s, this))
    , m_store(store)
{
    // A failed download starts again from the banner, as a later call would start it.
    m_graniteModelDownload->setRetry([] { GraniteLiveTranscription::kickBackgroundWarmUp(); });
    // The toolkit's failures are whole sentences.
    m_parakeetModelDownload->setFailureInOwnWords(true);
    // Captures the facade's pointer itself, so the retry does not go through this object. Both
    // facades are children of the same parent, and m_parakeetModel is already set when the body
    // runs.
    m_parakeetModelDownload->setRetry([facade = m_parakeetModel] { facade->download(); });
}

// Nothing is deleted by hand: the QObject base deletes the child facades. That happens after the
// members of this class are gone, so a facade's destructor must not reach back into them.
Presentation::~Presentation() = default;

// Returns the one setup facade, creating and connecting it at the first call; later calls skip the
// block and return the same object. The first call must come from this object's thread, because Qt
// requires a child to be created in the thread of its parent.
SetupFacade &Presentation::setup() const
{
    if (!m_setup) {
        // The method is const, but a QObject parent must be a non-const pointer; the cast serves
        // only to make the new facade a child of this object.
        auto *self = const_cast<Presentation *>(this);
        m_setup = new SetupFacade(m_store, nullptr, {}, {}, {}, self);
        // The connection exists only from the first setup() call on, so a request signalled
        // earlier does not reach the facade.
        connect(m_navigation, &NavigationFacade::audioSetupRequested, m_setup, &SetupFacade::openRequested);
        // Both flags are taken from one reading of the presence, so they always belong together.
        // The lambda uses m_setup and may therefore run only after the assignment above.
        const auto followTour = [this] {
            const TourPresence presence = m_navigation->tourPresence();
            m_setup->setTour(presence.isActive, presence.isWaitingForSetup);
        };
        // With m_setup as the context object, Qt drops the connection when that facade is
        // destroyed, so the lambda is not called with a dangling pointer.
        connect(m_navigation, &NavigationFacade::tourPresenceChanged, m_setup, followTour);
        // The signal reports later changes only. This direct call hands over the present state, so
        // a tour already running when the facade is created is known to it at once.
        followTour();
    }
    // The reference stays owned by this object; callers must neither delete it nor keep it beyond
    // this object's life.
    return *m_setup;
}

} // namespace velmora

#include "moc_Presentation.cpp"
