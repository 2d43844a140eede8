/*
 * Checks which transcription service the factory builds for a given mix of engine, language,
 * hardware, settings and models on disk. The fixture turns one Situation into in-memory defaults,
 * an Environment of injected hooks and the factory's arguments, and keeps what comes back for an
 * orderly shutdown. The helpers then tell services apart by dynamic type and reach the Whisper
 * engine inside them, so the tests can look at what it was configured with. The plain tests at the
 * end cover the language keys, the Russian pack without its manifest, and the variables that rule
 * out the native runtime.
 */
#include "Transcription/TranscriptionEngineFactory.h"
#include "Config/Config.h"
#include "Config/LocalWhisperModel.h"
#include "DudodidIDE/GraniteModelCatalog.h"
#include "Models/Transcription/Hardware.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/ParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/DudodidIDEBackend.h"
#include "Transcription/GraniteLiveTranscription.h"
#include "Transcription/GraniteSpeechBackend.h"
#include "Transcription/LocalDiarizedTranscription.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/OnceFlag.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/RussianAudioModelPack.h"
#include "Transcription/RussianCaptionDriftGuard.h"
#include "Transcription/RussianLocalTranscription.h"
#include "Transcription/ServerFallbackTranscription.h"
#include "Transcription/WhisperAPITranscription.h"
#include "Transcription/ZadazidERNativeBackend.h"

#include "ScriptedWhisperRuntime.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The speaker wrapper, LocalDiarizedTranscription, has no value here: it goes around an engine, so
// it has to be peeled off before a service is classified.
enum class Built { speechAPI, serverWithFallback, russian, granite, parakeet, driftGuard, whisper };

// Expectations compare these texts with EXPECT_STREQ, so a failing row prints "Granite" against
// "Whisper" rather than two bare numbers.
const char *name(Built built)
{
    switch (built) {
    case Built::speechAPI:
        return "speech API";
    case Built::serverWithFallback:
        return "server with fallback";
    case Built::russian:
        return "Russian";
    case Built::granite:
        return "Granite";
    case Built::parakeet:
        return "Parakeet";
    case Built::driftGuard:
        return "drift guard";
    case Built::whisper:
        return "Whisper";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets a compiler
    // warn when a new enumerator has no name here.
    return "?";
}

// Tries each concrete type in turn. A null pointer fails every cast, so it ends at the failure
// below just like an unlisted type.
Built kindOf(const std::shared_ptr<TranscriptionService> &service)
{
    if (std::dynamic_pointer_cast<WhisperAPITranscription>(service))
        return Built::speechAPI;
    if (std::dynamic_pointer_cast<ServerFallbackTranscription>(service))
        return Built::serverWithFallback;
    if (std::dynamic_pointer_cast<RussianLocalTranscription>(service))
        return Built::russian;
    if (std::dynamic_pointer_cast<GraniteLiveTranscription>(service))
        return Built::granite;
    if (std::dynamic_pointer_cast<ParakeetLiveTranscription>(service))
        return Built::parakeet;
    if (std::dynamic_pointer_cast<RussianCaptionDriftGuardTranscription>(service))
        return Built::driftGuard;
    if (std::dynamic_pointer_cast<LocalWhisperTranscription>(service))
        return Built::whisper;
    // ADD_FAILURE marks the test as failed but doesn't leave the function, so a value is still
    // needed. Even in a row that expects Whisper, the recorded failure stands.
    ADD_FAILURE() << "unexpected service type";
    return Built::whisper;
}

// The on-device Whisper engine inside whatever the factory built.
std::shared_ptr<LocalWhisperTranscription> whisperInside(std::shared_ptr<TranscriptionService> service)
{
    // The wrapper comes off first because it can surround several of the engines tried below. One
    // layer is removed, no more.
    if (auto wrapper = std::dynamic_pointer_cast<LocalDiarizedTranscription>(service))
        service = wrapper->wrappedService();
    if (auto whisper = std::dynamic_pointer_cast<LocalWhisperTranscription>(service))
        return whisper;
    // From here on the Whisper engine is one step further in. If that inner service is something
    // else, the cast gives null: Granite with Parakeet switched on has Parakeet as its fallback,
    // so the answer is null.
    if (auto server = std::dynamic_pointer_cast<ServerFallbackTranscription>(service))
        return std::dynamic_pointer_cast<LocalWhisperTranscription>(server->fallback());
    if (auto russian = std::dynamic_pointer_cast<RussianLocalTranscription>(service))
        return std::dynamic_pointer_cast<LocalWhisperTranscription>(russian->fallbackService());
    // The guard holds two engines. Its primary is Parakeet, so the Whisper engine has to be looked
    // for in the recovery.
    if (auto guard = std::dynamic_pointer_cast<RussianCaptionDriftGuardTranscription>(service))
        return std::dynamic_pointer_cast<LocalWhisperTranscription>(guard->recovery());
    if (auto granite = std::dynamic_pointer_cast<GraniteLiveTranscription>(service))
        return std::dynamic_pointer_cast<LocalWhisperTranscription>(granite->fallback());
    // The speech API ends here, and so does a bare Parakeet engine, whose own fallback isn't
    // followed. Callers that dereference the result at once must therefore use a route with
    // Whisper directly inside.
    return nullptr;
}

// A backend that needs no model: each coroutine finishes without waiting for anything, giving an
// empty transcript or the text unchanged. Tests can thus build the Granite engine without its
// files.
class NoGranite final : public GraniteSpeechBackend
{
public:
    QCoro::Task<QString> transcribeRaw(TaskContext, QList<float>) override { co_return QString(); }
    QCoro::Task<QString> punctuate(TaskContext, QString text) override { co_return text; }
    QCoro::Task<void> warmUp(TaskContext) override { co_return; }
};

// The hardware situations: the on-device model each machine gets by default.
QString modelFor(const char *profile)
{
    // Looks the profile up by name in the shared harness list. A name the list doesn't hold ends
    // at the large model below.
    for (const auto &[named, hardware] : Hardware::Profile::harness()) {
        if (named == QLatin1String(profile))
            return LocalWhisperModel::recommendedDefault(
                hardware.isAppleSilicon, hardware.memoryGB, std::nullopt, std::nullopt);
    }
    return LocalWhisperModel::largeID(); // "max": an Apple Max chip
}

// One row of input and expected outcome. Rows use designated initializers, which must follow the
// order of declaration, so moving a field here breaks rows that name it. The defaults describe an
// English call on the local engine, with Granite switched on but not on disk.
struct Situation
{
    // The one field without a default. It only labels the row in failure output and doesn't reach
    // the factory.
    const char *name;
    TranscriptionEngine engine = TranscriptionEngine::local;
    QString language = u"en"_s;
    const char *hardware = "intel-16gb";
    bool signedIn = false; // a managed audio authorization is passed
    // Whether the local audio models count as ready. It matters beyond Russian: English with
    // speakers is wrapped only when this is set too.
    bool pack = false;
    bool speakers = false;
    bool russianSetting = true;
    bool dumpVariable = false;
    // This is the setting, and the next field is whether the models are there. The Granite engine
    // needs both, and an English call as well.
    bool granite = true;
    bool graniteOnDisk = false;
    bool parakeet = false;
    bool driftGuard = false;
    std::optional<QString> hint;
    // Expected.
    Built built = Built::whisper;
    // Whether the outermost service is the speaker wrapper. The built field names the engine
    // inside it.
    bool wrapped = false;
    // Expected for English on the local engine with Granite on and its models absent. That is what
    // the defaults above describe, so a row that leaves them alone has to set this to true.
    bool warmUpKicked = false;
};

// Owns everything the built services point to, such as the download monitor and the network
// manager, which are handed over as raw pointers. The services must therefore be shut down while
// the fixture is still whole.
class TranscriptionEngineFactoryTest : public ::testing::Test
{
protected:
    // Builds the service for one row. It may be called many times in a test: the defaults start
    // afresh each time, while the kick counter and the list of built services carry on.
    std::shared_ptr<TranscriptionService> make(const Situation &situation, const QString &glossary = {})
    {
        defaults = UserDefaults::inMemory();
        defaults.setBool(u"transcription.russianAudio"_s, situation.russianSetting);
        defaults.setBool(u"transcription.graniteLive"_s, situation.granite);
        // Written only when wanted, so the other rows run with the key absent and also cover the
        // behaviour of a setting nobody has touched.
        if (situation.parakeet)
            defaults.setBool(u"transcription.parakeetLive"_s, true);

        TranscriptionEngineFactory::Environment environment;
        // The map holds HOME alone, plus the dump variable for a row that asks for it, so a
        // variable set in the developer's shell isn't in it.
        environment.processEnvironment = QHash<QString, QString> { { u"HOME"_s, home.home() } };
        if (situation.dumpVariable)
            environment.processEnvironment->insert(u"TRANSCRIBE_DUMP_DIR"_s, u"/tmp/dump"_s);
        // Every call hands out the same scripted runtime, so engines built in one test share it.
        environment.whisperRuntime = [this] { return whisperRuntime; };
        environment.whisperEnvironment.downloadMonitor = &monitor;
        environment.whisperEnvironment.documentsDirectory
            = [this]() -> std::optional<QString> { return home.home() + u"/Documents"_s; };
        // Captures the row by value. Callers often pass a temporary Situation, and a reference to
        // it would dangle if the hook were asked after that statement.
        environment.graniteModelsReady = [situation] { return situation.graniteOnDisk; };
        // Counts before running the optional extra action, so a kick is counted whatever that
        // action does.
        environment.kickGraniteWarmUp = [this] {
            ++warmUpKicks;
            if (kickGranite)
                kickGranite();
        };
        environment.granitePublished = granitePublished;
        environment.graniteBackend = granite;
        environment.parakeetRuntime = parakeet;
        environment.urlSession = &network;
        environment.backendSession = &network;

        // An engaged optional is what stands for being signed in here; the authorization itself
        // stays default-constructed.
        std::optional<ManagedAudioAuthorization> authorization;
        if (situation.signedIn)
            authorization = ManagedAudioAuthorization {};
        auto service = TranscriptionEngineFactory::make(defaults, situation.engine, situation.language, glossary,
            modelFor(situation.hardware), situation.driftGuard, situation.speakers, situation.pack, situation.hint,
            authorization, environment);
        // Kept even when the caller drops the result at once, as in whisperInside(make(...)), so
        // that TearDown can still shut it down.
        built.push_back(service);
        return service;
    }

    // The order matters: each shutdown runs to its end, then the references go, and then work they
    // posted is drained while the monitor, network and runtimes still exist.
    void TearDown() override
    {
        for (const auto &service : built)
            runAsync(service->shutdown(TaskContext()));
        built.clear();
        async::drainPostedWork();
    }

    TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    LocalModelDownloadMonitor monitor;
    QNetworkAccessManager network;
    std::shared_ptr<ScriptedRuntime> whisperRuntime = std::make_shared<ScriptedRuntime>();
    std::shared_ptr<GraniteSpeechBackend> granite = std::make_shared<NoGranite>();
    std::shared_ptr<ParakeetRuntime> parakeet = std::make_shared<ParakeetRuntime>(ParakeetToolkit::platformDefault());
    // Adds up over calls to make, so a test that checks single rows sets it back to zero first.
    int warmUpKicks = 0;
    std::function<void()> kickGranite; // after counting a kick
    // A test catalogue whose Granite models can be fetched, as the rows' warm-ups need; empty
    // reads the build's own catalogue.
    std::function<bool()> granitePublished = [] { return true; };
    std::vector<std::shared_ptr<TranscriptionService>> built;
};

} // namespace

TEST_F(TranscriptionEngineFactoryTest, picksTheEngineAndWrappersForEachSituation)
{
    // The rows also pin down precedence. With Granite on disk, English goes to Granite even when
    // Parakeet is on; without it Parakeet takes the call, and the warm-up is kicked all the same.
    // The Russian engine is wrapped even with speakers off, while the other local engines are
    // wrapped only with both pack and speakers.
    const Situation situations[] = {
        // Cloud routes: no wrapper whatever the pack, speakers or sign-in.
        { .name = "whisper route",
            .engine = TranscriptionEngine::whisper,
            .pack = true,
            .speakers = true,
            .built = Built::speechAPI },
        { .name = "deepgram route signed in",
            .engine = TranscriptionEngine::deepgram,
            .language = u"ru"_s,
            .signedIn = true,
            .built = Built::speechAPI },
        { .name = "server route signed in",
            .engine = TranscriptionEngine::server,
            .signedIn = true,
            .pack = true,
            .speakers = true,
            .built = Built::serverWithFallback },
        { .name = "server route signed out",
            .engine = TranscriptionEngine::server,
            .hardware = "apple-16gb",
            .built = Built::serverWithFallback },
        // The Russian pack.
        { .name = "ru-RU, pack ready, speakers off",
            .language = u"ru-RU"_s,
            .pack = true,
            .built = Built::russian,
            .wrapped = true },
        { .name = "automatic language, pack ready",
            .language = u"multi"_s,
            .pack = true,
            .speakers = true,
            .built = Built::russian,
            .wrapped = true },
        { .name = "ru with a dump variable set",
            .language = u"ru"_s,
            .pack = true,
            .dumpVariable = true,
            .built = Built::whisper },
        { .name = "ru with the Russian setting off",
            .language = u"ru"_s,
            .pack = true,
            .speakers = true,
            .russianSetting = false,
            .built = Built::whisper,
            .wrapped = true },
        { .name = "ru without the pack", .language = u"ru"_s, .speakers = true, .built = Built::whisper },
        // Granite.
        { .name = "en, Granite on disk", .graniteOnDisk = true, .built = Built::granite },
        { .name = "EN padded, Granite on disk, pack and speakers",
            .language = u" EN "_s,
            .pack = true,
            .speakers = true,
            .graniteOnDisk = true,
            .built = Built::granite,
            .wrapped = true },
        { .name = "en, Granite on disk, Parakeet on",
            .graniteOnDisk = true,
            .parakeet = true,
            .built = Built::granite },
        { .name = "en, Granite missing, Parakeet on",
            .parakeet = true,
            .built = Built::parakeet,
            .warmUpKicked = true },
        { .name = "en, Granite missing", .hardware = "apple-8gb", .built = Built::whisper, .warmUpKicked = true },
        { .name = "de, Granite on disk but not its language",
            .language = u"de"_s,
            .graniteOnDisk = true,
            .built = Built::whisper },
        { .name = "en, Granite setting off", .granite = false, .graniteOnDisk = true, .built = Built::whisper },
        // Parakeet.
        { .name = "de, Parakeet on", .language = u"de"_s, .parakeet = true, .built = Built::parakeet },
        { .name = "ru, Parakeet and drift guard",
            .language = u"ru"_s,
            .parakeet = true,
            .driftGuard = true,
            .built = Built::driftGuard },
        { .name = "ru-RU, Parakeet and drift guard: not one of Parakeet's codes",
            .language = u"ru-RU"_s,
            .parakeet = true,
            .driftGuard = true,
            .built = Built::whisper },
        { .name = "uk, Parakeet and drift guard",
            .language = u"uk"_s,
            .pack = true,
            .speakers = true,
            .parakeet = true,
            .driftGuard = true,
            .built = Built::parakeet,
            .wrapped = true },
        { .name = "ja, Parakeet on", .language = u"ja"_s, .parakeet = true, .built = Built::whisper },
        // Whisper and the speaker wrapper.
        { .name = "en, pack and speakers",
            .hardware = "max",
            .pack = true,
            .speakers = true,
            .built = Built::whisper,
            .wrapped = true,
            .warmUpKicked = true },
        { .name = "en, pack without speakers", .pack = true, .built = Built::whisper, .warmUpKicked = true },
    };
    for (const Situation &situation : situations) {
        SCOPED_TRACE(situation.name);
        warmUpKicks = 0;
        std::shared_ptr<TranscriptionService> service = make(situation);
        // A row can expect the wrapper with speakers off, as "ru-RU, pack ready, speakers off"
        // does, so its presence and its switch are checked separately.
        const auto wrapper = std::dynamic_pointer_cast<LocalDiarizedTranscription>(service);
        EXPECT_EQ(wrapper != nullptr, situation.wrapped);
        if (wrapper) {
            EXPECT_EQ(wrapper->speakerEnabled(), situation.speakers);
            service = wrapper->wrappedService();
        }
        EXPECT_STREQ(name(kindOf(service)), name(situation.built));
        // Building the service is enough to start the warm-up; nothing has been transcribed at
        // this point. The exact count also catches a second kick from the same build.
        EXPECT_EQ(warmUpKicks, situation.warmUpKicked ? 1 : 0);
        // Granite hands a refused model's call to the engine the call would have had without it.
        if (const auto granite = std::dynamic_pointer_cast<GraniteLiveTranscription>(service)) {
            // Asserted rather than expected because the next check dereferences it. A failure here
            // ends the whole table, not just this row.
            ASSERT_TRUE(granite->fallback());
            EXPECT_STREQ(
                name(kindOf(granite->fallback())), name(situation.parakeet ? Built::parakeet : Built::whisper));
        }
        // Null for the speech API, for a bare Parakeet engine and for Granite over Parakeet, so
        // those rows skip these two checks.
        if (const auto whisper = whisperInside(service)) {
            // For the row with " EN " the factory chooses Granite as it does for "en", yet the
            // engine inside still holds the padded text.
            EXPECT_EQ(whisper->configuredLanguage(), situation.language); // always the setting unchanged
            EXPECT_EQ(whisper->modelName(), modelFor(situation.hardware));
        }
        // Parakeet hands its chunks to the on-device Whisper engine while its model is missing or loading.
        if (const auto parakeetEngine = std::dynamic_pointer_cast<ParakeetLiveTranscription>(service)) {
            // This language is the raw setting too. Only Parakeet as the outer engine is looked at
            // here; as a fallback of Granite or inside the drift guard it isn't reached by this
            // cast.
            EXPECT_EQ(parakeetEngine->language(), situation.language);
            ASSERT_TRUE(parakeetEngine->fallback());
            EXPECT_STREQ(name(kindOf(parakeetEngine->fallback())), name(Built::whisper));
        }
    }
}

// This build's catalogue names no published Granite model: English calls with Granite on never
// start its download, so its status (what the banner shows) stays idle however many calls come,
// and they go to the next engine.
TEST_F(TranscriptionEngineFactoryTest, anUnpublishedGraniteCatalogueStartsNoDownloadAndShowsNoBanner)
{
    // The premise of the test. Once a build does publish a model, the expectations below no longer
    // apply, so it stops here.
    ASSERT_FALSE(GraniteModelCatalog::isPublished());
    // Has to be cleared before the first make, which copies the function into the factory's
    // environment.
    granitePublished = {};
    // A kick would warm a real backend over a hub that serves nothing: its failure is the banner.
    LoopbackHttpServer hub;
    // An empty folder, so a backend that did warm up would find no models and turn to the hub.
    QTemporaryDir root;
    ModelDownloadStatus status;
    // Joins the backend to the local server and to a status of this test's own, so a download
    // attempt leaves a trace in both.
    DudodidIDEBackend::Environment backendEnvironment;
    backendEnvironment.modelRoot = root.path();
    backendEnvironment.network = &network;
    backendEnvironment.hubEndpoint = hub.url().adjusted(QUrl::StripTrailingSlash);
    backendEnvironment.downloadStatus = &status;
    const auto backend = std::make_shared<DudodidIDEBackend>(backendEnvironment);
    OnceFlag once;
    // Refers to locals of this test while the fixture keeps the function, so make must not be
    // called after the body has ended.
    kickGranite = [&] { GraniteLiveTranscription::kickBackgroundWarmUp(once, backend); };

    // The third call repeats the first, so a download that was merely put off to a later call
    // would show up too.
    for (const bool parakeetOn : { false, true, false }) {
        const auto service
            = make({ .name = "en, Granite on, its models missing", .granite = true, .parakeet = parakeetOn });
        EXPECT_EQ(name(kindOf(service)), name(parakeetOn ? Built::parakeet : Built::whisper));
    }
    // With no kick nothing claims the flag and the wait ends at once. If a warm-up had started,
    // this gives it time to let go of the flag before the checks below read its traces.
    EXPECT_TRUE(waitUntil([&] { return !once.isClaimed(); }, std::chrono::seconds(10)));
    async::drainPostedWork();
    // Three independent signs: the hook wasn't called, no request reached the server, and the
    // status didn't leave idle.
    EXPECT_EQ(warmUpKicks, 0);
    EXPECT_TRUE(hub.requests().isEmpty());
    EXPECT_EQ(status.state().phase, ModelDownloadStatus::Phase::idle);
}

TEST_F(TranscriptionEngineFactoryTest, theLocalRouteWhisperGetsNoGlossaryButTheServerFallbackGetsAll)
{
    const QString glossary = u"Brindove, Kestrom"_s;
    // The profiles go through different branches of modelFor, so the rule is shown not to hang on
    // one model choice.
    for (const char *hardware : { "intel-16gb", "apple-8gb", "max" }) {
        SCOPED_TRACE(hardware);
        // These rows have Granite on but not on disk and Parakeet untouched, so the local route
        // gives Whisper itself and the result can be dereferenced.
        EXPECT_EQ(
            whisperInside(make({ .name = "local", .hardware = hardware }, glossary))->configuredGlossary(), QString());
        // Here the engine sits inside the server route as its fallback, and the glossary must
        // arrive word for word.
        EXPECT_EQ(whisperInside(
                      make({ .name = "server", .engine = TranscriptionEngine::server, .hardware = hardware }, glossary))
                      ->configuredGlossary(),
            glossary);
    }
}

TEST_F(TranscriptionEngineFactoryTest, theAutomaticLanguageHintGoesEverywhereButTheDriftGuardsRecovery)
{
    const std::optional<QString> hint = u"de"_s;
    EXPECT_EQ(whisperInside(make({ .name = "local", .hint = hint }))->givenAutoLanguageHint(), hint);
    EXPECT_EQ(whisperInside(make({ .name = "server", .engine = TranscriptionEngine::server, .hint = hint }))
                  ->givenAutoLanguageHint(),
        hint);
    // The Russian engine needs both the ready pack and a language it takes, here "multi"; without
    // the pack this row would test plain Whisper instead.
    EXPECT_EQ(whisperInside(make({ .name = "russian", .language = u"multi"_s, .pack = true, .hint = hint }))
                  ->givenAutoLanguageHint(),
        hint);

    // The pack is left off. The guard is built for "ru" when Parakeet and the drift guard are both
    // on; "uk" with the same switches gets plain Parakeet.
    const auto guard = std::dynamic_pointer_cast<RussianCaptionDriftGuardTranscription>(
        make({ .name = "guard", .language = u"ru"_s, .parakeet = true, .driftGuard = true, .hint = hint },
            u"Brindove; Kestrom\nбриф"_s));
    ASSERT_TRUE(guard);
    // The hint "de" went into make, but the recovery engine must not see it.
    EXPECT_EQ(whisperInside(guard)->givenAutoLanguageHint(), std::nullopt);
    // The glossary "Brindove; Kestrom\nбриф" is split at the semicolon and at the line break, and
    // the space after the semicolon is dropped, which leaves three terms in their order.
    EXPECT_EQ(guard->protectedTerms(), (QStringList { u"Brindove"_s, u"Kestrom"_s, u"бриф"_s }));
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(guard->primary()));
}

// A call's chunks are heard over their own seconds on every route; the final pass builds its
// engine from the plain options and keeps 30 s windows.
TEST_F(TranscriptionEngineFactoryTest, everyRoutesWhisperFitsItsWindowToTheChunkButTheFinalPassDoesNot)
{
    EXPECT_TRUE(whisperInside(make({ .name = "local" }))->fitsWindowToChunk());
    EXPECT_TRUE(whisperInside(make({ .name = "server", .engine = TranscriptionEngine::server }))->fitsWindowToChunk());
    EXPECT_TRUE(whisperInside(make({ .name = "russian", .language = u"multi"_s, .pack = true }))->fitsWindowToChunk());
    // Calls the options function directly instead of going through make, because the live routes
    // switch the fitting on themselves.
    EXPECT_FALSE(TranscriptionEngineFactory::whisperOptions(u"base"_s, u"en"_s, {}, std::nullopt).fitWindowToChunk);
    // So is the left context of a chunk after a silence.
    EXPECT_EQ(whisperInside(make({ .name = "local" }))->leftContextSeconds(),
        LocalWhisperTranscription::liveLeftContextSeconds);
    EXPECT_EQ(TranscriptionEngineFactory::whisperOptions(u"base"_s, u"en"_s, {}, std::nullopt).leftContextSeconds, 0);
}

TEST_F(TranscriptionEngineFactoryTest, theSpeechApiRouteRefusesEveryChunkForWantOfAKey)
{
    // Both cloud engines lead to the same service type, so both must refuse in the same way.
    for (const TranscriptionEngine engine : { TranscriptionEngine::whisper, TranscriptionEngine::deepgram }) {
        auto service = make({ .name = "cloud", .engine = engine, .language = u"multi"_s });
        try {
            // The defaults made for this row hold only switches, so there is no key to find. The
            // refusal comes when a chunk is transcribed, not when the service is built.
            runAsync(service->transcribe(TaskContext(), makeWav(16000)));
            ADD_FAILURE() << "expected the missing-key refusal";
        } catch (const Error &error) {
            // Only an Error with a text for the user passes. An exception of another type isn't
            // caught and fails the test.
            EXPECT_FALSE(error.userMessage().isEmpty());
        }
    }
}

TEST(TranscriptionEngineFactoryKeys, routingAndPlainLanguageKeys)
{
    // One setting and the two keys derived from it: routing picks the engine, while plain keeps
    // the region and differs in how it trims.
    struct Case
    {
        QString setting;
        QString routing;
        QString plain;
    };
    // For routing, "ru-RU" is lowered and cut to its first non-empty part, "ru"; "-de" skips the
    // empty part before the hyphen; "--" has no part left and becomes "multi". The plain key
    // lowers the whole text and drops the spaces of " EN " but keeps the line breaks of "\nru\n".
    const Case cases[] = {
        { u"ru-RU"_s, u"ru"_s, u"ru-ru"_s },
        { u" EN "_s, u"en"_s, u"en"_s },
        { u"\nru\n"_s, u"ru"_s, u"\nru\n"_s },
        { u""_s, u"multi"_s, u""_s },
        { u"--"_s, u"multi"_s, u"--"_s },
        { u"-de"_s, u"de"_s, u"-de"_s },
        { u"AUTO"_s, u"auto"_s, u"auto"_s },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TranscriptionEngineFactory::routingLanguage(c.setting), c.routing) << c.setting.toStdString();
        EXPECT_EQ(TranscriptionEngineFactory::plainLanguageKey(c.setting), c.plain) << c.setting.toStdString();
    }
}

TEST(TranscriptionEngineFactoryDefaults, thePackIsNeverReadyWithoutItsManifest)
{
    TempHome home;
    // The premise: reading the manifest throws here. The next line shows that the default
    // readiness check answers false instead of letting that error out.
    EXPECT_THROW(RussianAudioModelManifest::bundled(), RussianAudioPackError);
    EXPECT_FALSE(TranscriptionEngineFactory::defaultLocalAudioModelsReady());
}

TEST(ZadazidERNativeBackend, anyDiagnosticDumpVariableSwitchesTheNativeRuntimeOff)
{
    EXPECT_TRUE(ZadazidERNativeBackend::allowsRuntimeEnvironment({}));
    // TRANSCRIBE_DUMP isn't one of the names below although it begins several of them, so names
    // must match in full and not by prefix.
    EXPECT_TRUE(ZadazidERNativeBackend::allowsRuntimeEnvironment({ { u"TRANSCRIBE_DUMP"_s, u"1"_s } }));
    // Each variable is set alone, so any single one of them is enough to rule the runtime out.
    for (const QString &variable : { u"TRANSCRIBE_DUMP_DIR"_s, u"TRANSCRIBE_DUMP_ALL_BLOCKS"_s,
             u"TRANSCRIBE_DUMP_SUB_BLOCKS"_s, u"TRANSCRIBE_SORTFORMER_OFFLINE_DUMP"_s,
             u"TRANSCRIBE_SORTFORMER_COMPRESS_DUMP"_s, u"TRANSCRIBE_MEL_FROM_REF"_s, u"GGML_METAL_CAPTURE_COMPUTE"_s })
        EXPECT_FALSE(ZadazidERNativeBackend::allowsRuntimeEnvironment({ { variable, QString() } }))
            << variable.toStdString();
}

} // namespace VELMORA_UNITY_ID
