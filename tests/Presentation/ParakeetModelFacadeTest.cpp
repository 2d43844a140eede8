/*
 * Checks the settings page's Parakeet row: the rules that turn download state into a status line,
 * and the facade that runs the download and follows it. The facade tests download from a loopback
 * server that plays the model hub, with a stub in place of the real conversion, so the path from
 * request to finished folder runs without the internet. Toolkit and facade share one
 * ModelDownloadStatus: the toolkit writes to it and the facade redraws from it. Readiness also
 * depends on the model folder on disk, so several tests check state and folder together.
 */
#include "Presentation/ParakeetModelFacade.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "support/LoopbackHttpServer.h"
#include "support/ModelHubRepository.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

using namespace velmora::test;
using Phase = ModelDownloadStatus::Phase;
using Kind = ParakeetModelStatus::Kind;

TEST(ParakeetModelRules, theStatusLineFollowsTheDownload)
{
    // The locale is fixed because the sizes and the percentage are formatted with it; another one
    // could write "2,51 GB".
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case
    {
        const char *name;
        ModelDownloadStatus::State download;
        // Whether the model folder is there. It outranks a reported ready: with the phase at ready
        // but no folder, the status is missing.
        bool onDisk = false;
        // After kind and text come progress from 0 to 1, canDownload and canCancel. In these cases
        // the two flags are never both true: a running phase can be cancelled, a stopped one
        // downloaded, and a ready model offers neither.
        ParakeetModelStatus expected;
    };
    // While downloading, progress is received over total: 627'000'000 of 2'508'000'000 gives 0.25.
    // While converting it is the conversion's own share, so 0.4 is shown although all bytes have
    // arrived. The size reads "about 2.5 GB" until a total is known, then 2'508'000'000 reads
    // "2.51 GB".
    const Case cases[] = {
        { "nothing yet", {}, false,
            { Kind::missing,
                u"The model (about 2.5 GB) downloads when you press Download, or with the first recording that uses "
                u"it."_s,
                0, true, false } },
        { "on disk from an earlier run", {}, true, { Kind::ready, u"Model downloaded and ready."_s, 1, false, false } },
        { "reported ready, on disk", { .phase = Phase::ready }, true,
            { Kind::ready, u"Model downloaded and ready."_s, 1, false, false } },
        { "reported ready, its folder gone since", { .phase = Phase::ready, .totalBytes = 2'508'000'000 }, false,
            { Kind::missing,
                u"The model (2.51 GB) downloads when you press Download, or with the first recording that uses it."_s,
                0, true, false } },
        { "listing", { .phase = Phase::checking }, false,
            { Kind::downloading, u"Checking the model…"_s, 0, false, true } },
        { "bytes of the listed length",
            { .phase = Phase::downloading, .receivedBytes = 627'000'000, .totalBytes = 2'508'000'000 }, false,
            { Kind::downloading, u"Downloading the model: 627.0 MB of 2.51 GB"_s, 0.25, false, true } },
        { "the whole download checked",
            { .phase = Phase::downloading,
                .receivedBytes = 2'508'000'000,
                .totalBytes = 2'508'000'000,
                .checkingDownload = true },
            false, { Kind::downloading, u"Checking the download…"_s, 1, false, true } },
        { "converting", { .phase = Phase::converting, .receivedBytes = 10, .totalBytes = 10, .conversion = 0.4 }, false,
            { Kind::converting, u"Preparing the model for this computer… 40%"_s, 0.4, false, true } },
        { "cancelled", { .phase = Phase::cancelled, .reason = u"cancelled"_s }, false,
            { Kind::cancelled, u"Download cancelled. What was fetched is kept, so the next download continues."_s, 0,
                true, false } },
        { "failed, in the toolkit's words", { .phase = Phase::failed, .reason = u"No network."_s }, false,
            { Kind::failed, u"No network."_s, 0, true, false } },
        { "refused on disk", { .phase = Phase::unusable, .reason = u"It is damaged."_s }, false,
            { Kind::failed, u"It is damaged."_s, 0, true, false } },
    };
    for (const Case &test : cases) {
        // Names the case in any failure, since all the cases share one check.
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ParakeetModelRules::status(test.download, test.onDisk, english), test.expected)
            << ParakeetModelRules::status(test.download, test.onDisk, english).text.toStdString();
    }
}

TEST(ParakeetModelRules, theLanguageNoteShowsOnlyWhileLanguageIsAuto)
{
    const QString note = u"Parakeet runs only with a named language: with Language on Auto, recordings use the "
                         u"on-device model above. To use Parakeet, set Language to one of its languages."_s;
    // An unset language counts as Auto, and so does the word itself with capitals and spaces
    // around it.
    for (const QString &automatic : { u"multi"_s, QString(), u" Auto "_s })
        EXPECT_EQ(ParakeetModelRules::languageNote(automatic), note) << automatic.toStdString();
    // Japanese gets no note either, although Parakeet does not take it: the note is about Auto,
    // not about unsupported languages.
    for (const QString &named : { u"en"_s, u"de"_s, u"ja"_s })
        EXPECT_EQ(ParakeetModelRules::languageNote(named), std::nullopt) << named.toStdString();
    // The factory keeps Auto from Parakeet, which is what the note says.
    EXPECT_FALSE(ParakeetLiveTranscription::supportedLanguages().contains(u"multi"_s));
}

// Gives each test its own hub, server, model folder, download status and settings, so that nothing
// downloaded or switched on in one test reaches another.
class ParakeetModelFacadeTest : public testing::Test
{
protected:
    ParakeetModelFacadeTest()
    {
        // 200'000 bytes, which the status line shows as "200.0 kB". The tests below look for that
        // text, and the cancel test splits the same length in two.
        QByteArray archive(200'000, 'n');
        hub.files.insert(LocalParakeetToolkit::archiveName(), { archive, true });
        hub.serve(server);
    }

    // Each call of the toolkit function makes a new toolkit, but all of them use the same folder
    // and report into the same status, so the facade sees the work of whichever one runs. The
    // lambda holds this, so the fixture must outlive what is built from it.
    ParakeetModelFacade::Environment environment()
    {
        return { .toolkit
            =
                [this] {
                    return std::make_shared<LocalParakeetToolkit>(LocalParakeetToolkit::Options { .root = root.path(),
                        .hubEndpoint = server.url().adjusted(QUrl::StripTrailingSlash),
                        .status = &download,
                        // The runtime's folder as a conversion leaves it.
                        .convert = [](const QString &, const QString &folder, const auto &, const auto &) {
                            // Stands in for the conversion by leaving a folder with a source.json
                            // in it, which is enough for isReady() to accept the model.
                            QDir().mkpath(folder);
                            QFile record(QDir(folder).filePath(u"source.json"_s));
                            EXPECT_TRUE(record.open(QIODevice::WriteOnly));
                        } });
                },
            .download = &download,
            .root = root.path() };
    }

    ModelHubRepository hub { LocalParakeetToolkit::repository(), u"fedcba9876543210fedcba9876543210fedcba98"_s, {} };
    LoopbackHttpServer server;
    QTemporaryDir root;
    // Shared by address with toolkits and facades. A facade made inside a test is destroyed before
    // the fixture's members, so the pointer stays valid.
    ModelDownloadStatus download;
    // Starts with nothing stored, so Language counts as Auto and the Parakeet switch is off.
    UserDefaults defaults = UserDefaults::inMemory();
};

TEST_F(ParakeetModelFacadeTest, downloadShowsItsBytesAndEndsReady)
{
    ParakeetModelFacade facade(defaults, environment());
    EXPECT_EQ(facade.status().kind, Kind::missing);
    // Keeps each status as it is announced, because the passing ones can no longer be read once
    // the model is ready.
    QList<ParakeetModelStatus> shown;
    QObject::connect(&facade, &ParakeetModelFacade::statusChanged, &facade, [&] { shown.append(facade.status()); });

    facade.download();
    ASSERT_TRUE(waitUntil([&] { return facade.status().kind == Kind::ready; }, std::chrono::seconds(20)))
        << facade.status().text.toStdString();
    // The total is known only after the hub has listed the file, so this text proves that a listed
    // length reached the page, and that Cancel was offered meanwhile.
    const bool sawBytes = std::any_of(shown.cbegin(), shown.cend(), [](const ParakeetModelStatus &status) {
        return status.kind == Kind::downloading && status.text.endsWith(u" of 200.0 kB"_s) && status.canCancel;
    });
    EXPECT_TRUE(sawBytes);
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));

    // A later page finds it on disk.
    ModelDownloadStatus fresh;
    ParakeetModelFacade later(defaults, { .download = &fresh, .root = root.path() });
    EXPECT_EQ(later.status().kind, Kind::ready);
}

// The toolkit reports every few kilobytes from its own threads: a flood of reports is one redraw,
// while only the bytes move at most one a quarter second, and a new phase at once.
TEST_F(ParakeetModelFacadeTest, theToolkitsReportsAreFollowedAFewTimesASecondAndEachNewPhaseAtOnce)
{
    using namespace std::chrono_literals;
    // Time moves only through advance(), so the quarter second between redraws does not depend on
    // how fast the test runs.
    ManualClock clock;
    ParakeetModelFacade::Environment paced = environment();
    paced.clock = &clock;
    ParakeetModelFacade facade(defaults, paced);
    QList<ParakeetModelStatus> shown;
    QObject::connect(&facade, &ParakeetModelFacade::statusChanged, &facade, [&] { shown.append(facade.status()); });
    // Reports from another thread, as the toolkit does. The join makes sure that all reports are
    // in, and draining then runs what they posted to this thread, so the checks that follow see
    // the settled result.
    const auto fromWorker = [](auto reports) {
        std::thread(reports).join();
        ASSERT_TRUE(async::drainPostedWork());
    };

    constexpr qint64 total = 2'000'000'000;
    fromWorker([&] {
        download.begin();
        // 20'000 reports, the last one at total - 100'000 because the loop stops short of total.
        // That newest value is the one the single redraw must show.
        for (qint64 received = 0; received < total; received += 100'000)
            download.reportProgress(received, total);
    });
    ASSERT_EQ(shown.size(), 1) << "one redraw for them all, of the newest";
    EXPECT_EQ(shown.last().kind, Kind::downloading);
    EXPECT_DOUBLE_EQ(shown.last().progress, double(total - 100'000) / double(total));

    // The clock has not moved since the redraw, so this report changes the bytes but must not be
    // announced.
    fromWorker([&] { download.reportProgress(total / 2 + 1, total); });
    EXPECT_EQ(shown.size(), 1) << "within a quarter second of the last";
    // 300 ms is past the quarter second, so the next report of bytes may redraw.
    clock.advance(300ms);
    fromWorker([&] { download.reportProgress(total / 2 + 2, total); });
    ASSERT_EQ(shown.size(), 2);
    EXPECT_DOUBLE_EQ(shown.last().progress, double(total / 2 + 2) / double(total));

    // No time has passed since the last redraw, yet a change of phase is shown without waiting.
    // The failure below follows the same rule.
    fromWorker([&] { download.reportConverting(0.25); });
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown.last().kind, Kind::converting);
    fromWorker([&] { download.reportFailure(u"The disk is full."_s); });
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.last().kind, Kind::failed);
}

// Where the switch is, the page says that Auto never reaches Parakeet, and follows the setting.
TEST_F(ParakeetModelFacadeTest, theLanguageNoteFollowsTheLanguageSetting)
{
    ParakeetModelFacade facade(defaults, environment());
    // Connected before the setting changes, so that both announcements are counted.
    QSignalSpy changed(&facade, &ParakeetModelFacade::languageNoteChanged);
    EXPECT_TRUE(facade.languageNote()) << "Auto is the default";
    defaults.setString(u"transcription.language"_s, u"de"_s);
    // The change of setting is not relied on to arrive at once, so the signal is waited for before
    // the note is read.
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 1; }));
    EXPECT_EQ(facade.languageNote(), std::nullopt);
    defaults.setString(u"transcription.language"_s, u"multi"_s);
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 2; }));
    EXPECT_EQ(facade.languageNote(), ParakeetModelRules::languageNote(u"multi"_s));
}

// A model reported ready whose folder was removed since is offered for download again as soon
// as the page looks (its refresh), not shown as ready.
TEST_F(ParakeetModelFacadeTest, aModelFolderRemovedAfterItsDownloadIsNoLongerShownReady)
{
    ParakeetModelFacade facade(defaults, environment());
    facade.download();
    ASSERT_TRUE(waitUntil([&] { return facade.status().kind == Kind::ready; }, std::chrono::seconds(20)))
        << facade.status().text.toStdString();
    // Takes the folder away behind the facade's back, leaving the status object at ready.
    ASSERT_TRUE(QDir(LocalParakeetToolkit::modelFolder(root.path())).removeRecursively());
    EXPECT_EQ(download.state().phase, Phase::ready); // nothing reported the removal
    // The removal sends no report, so it is this call that makes the facade look at the disk
    // again.
    facade.refresh();
    EXPECT_EQ(facade.status().kind, Kind::missing);
    EXPECT_TRUE(facade.status().canDownload);
    // The exact size is still known from the finished download, so the text says 200.0 kB and not
    // "about 2.5 GB".
    EXPECT_EQ(facade.status().text,
        u"The model (200.0 kB) downloads when you press Download, or with the first recording that uses it."_s);
}

TEST_F(ParakeetModelFacadeTest, cancelStopsTheDownloadAndOffersItAgain)
{
    // Sends 1000 bytes and holds back the other 199'000, so the download stays unfinished until
    // the test cancels it.
    server.enqueue("GET", hub.filePath(LocalParakeetToolkit::archiveName()),
        Response(200, QByteArray(1000, 'n')).heldPart(QByteArray(199'000, 'n')));
    ParakeetModelFacade facade(defaults, environment());
    facade.download();
    // Waits until bytes have arrived, so that cancel() meets a running transfer and not one still
    // being listed.
    ASSERT_TRUE(waitUntil([&] { return download.state().receivedBytes >= 1000; }));
    EXPECT_TRUE(facade.status().canCancel);
    facade.cancel();
    // Cancelling takes effect later, when the toolkit reports it, so the status is polled.
    ASSERT_TRUE(waitUntil([&] { return facade.status().kind == Kind::cancelled; }));
    EXPECT_TRUE(facade.status().canDownload);
    EXPECT_FALSE(LocalParakeetToolkit::isReady(root.path()));
    // Let go only after the checks: earlier, the rest could arrive and finish the download.
    server.releaseHeldParts();
}

TEST_F(ParakeetModelFacadeTest, aFailedDownloadIsShownInTheToolkitsWordsAndCanBeTriedAgain)
{
    // The queued answer replaces the hub's own reply for one request. The second download below
    // therefore gets the normal listing.
    server.enqueue("GET", hub.apiPath(u"/revision/main"_s), Response(500, "down"));
    ParakeetModelFacade facade(defaults, environment());
    facade.download();
    ASSERT_TRUE(waitUntil([&] { return facade.status().kind == Kind::failed; }));
    EXPECT_EQ(
        facade.status().text, u"The model hub refused the Parakeet model download (HTTP 500). Try again later."_s);
    EXPECT_TRUE(facade.status().canDownload);

    // The hub answers again: the same page's Download fetches the model, no restart needed.
    facade.download();
    ASSERT_TRUE(waitUntil([&] { return facade.status().kind == Kind::ready; }, std::chrono::seconds(20)))
        << facade.status().text.toStdString();
    EXPECT_TRUE(LocalParakeetToolkit::isReady(root.path()));
}

TEST_F(ParakeetModelFacadeTest, theSwitchIsWhatTheEngineFactoryReads)
{
    ParakeetModelFacade facade(defaults, environment());
    QSignalSpy changed(&facade, &ParakeetModelFacade::enabledChanged);
    // Granite is reported as not ready and its warm-up does nothing, so the choice of engine here
    // depends on the Parakeet switch and the language alone.
    TranscriptionEngineFactory::Environment engines;
    engines.graniteModelsReady = [] { return false; };
    engines.kickGraniteWarmUp = [] {};
    engines.parakeetRuntime = std::make_shared<ParakeetRuntime>(environment().toolkit());
    std::vector<std::shared_ptr<TranscriptionService>> built;
    // Keeps each engine it builds, so that the loop at the end can shut down all of them,
    // including those only looked at for their type.
    const auto build = [&](const QString &language) {
        built.push_back(TranscriptionEngineFactory::make(
            defaults, TranscriptionEngine::local, language, {}, u"base"_s, false, false, false, {}, {}, engines));
        return built.back();
    };

    // Parakeet is off until someone turns it on, and German then gets another engine although
    // Parakeet knows it.
    EXPECT_FALSE(facade.enabled());
    EXPECT_FALSE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(build(u"de"_s)));
    facade.setEnabled(true);
    EXPECT_EQ(changed.count(), 1);
    // The facade and the factory share no object but the settings, so this key is the whole link
    // between them. Renaming it on one side would break the switch.
    EXPECT_TRUE(defaults.boolValue(u"transcription.parakeetLive"_s));
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(build(u"de"_s)));
    // A language it does not know keeps the other engines.
    EXPECT_FALSE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(build(u"ja"_s)));
    // The factory reads the setting on each build, so the next engine already follows the change.
    facade.setEnabled(false);
    EXPECT_FALSE(std::dynamic_pointer_cast<ParakeetLiveTranscription>(build(u"de"_s)));
    for (const auto &service : built)
        runAsync(service->shutdown(TaskContext()));
}

} // namespace
} // namespace velmora
