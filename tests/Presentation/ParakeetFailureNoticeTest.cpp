// A failure of the on-device Parakeet engine on the live chunk road reaches the person as a notice
// and as the settings row's status, in the toolkit's words.
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "FacadeTestFixture.h"
#include "Platform/ModelDownloadStatus.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/ParakeetModelFacade.h"
#include "Transcription/ParakeetLiveTranscription.h"
#include "Transcription/ParakeetRuntime.h"
#include "Transcription/ScriptedWhisperRuntime.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using ParakeetFailureNotice = test::FacadeTest<NoticesFacade>;

// Sends one chunk through the chunk road with a model hub that refuses connections, then expects
// the same sentence in the notice, the transcription state and the settings row.
TEST_F(ParakeetFailureNotice, anOfflineFirstChunkIsShownAsANoticeAndOnTheSettingsRow)
{
    // A port nobody listens on any more: the model hub can't be reached.
    QTcpServer closed;
    // Listening without a port number lets the system pick a free one. It has to be read before
    // close(), which gives it up.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl offline(u"http://127.0.0.1:%1"_s.arg(closed.serverPort()));
    closed.close();
    QTemporaryDir root;
    ModelDownloadStatus download;
    // The toolkit reports into the same status object that the settings row reads, which is how
    // the failure gets from one to the other. Both hold a plain pointer to it, so it is declared
    // before them and outlives them.
    auto runtime = std::make_shared<ParakeetRuntime>(std::make_shared<LocalParakeetToolkit>(
        LocalParakeetToolkit::Options { .root = root.path(), .hubEndpoint = offline, .status = &download }));
    auto engine = std::make_shared<ParakeetLiveTranscription>(u"de"_s, runtime);
    ParakeetModelFacade row(store.userDefaults(), { .download = &download, .root = root.path() });
    // Connected before the chunk is sent, so that no notice is missed.
    QSignalSpy raised(&facade, &NoticesFacade::errorRaised);

    test::runAsync(
        store.chunkRoad().dispatchTranscription(TaskContext(), test::makeWav(16000), TranscriptSource::system,
            std::nullopt, engine, TranscriptionEngine::local, std::nullopt, std::nullopt, std::nullopt),
        std::chrono::seconds(30));
    turn();

    const QString sentence = u"Brindove couldn't reach the model hub to download the Parakeet model. Check your "
                             u"internet connection and try again."_s;
    // One failed chunk must raise one notice, not one for each place that learns of the failure.
    EXPECT_EQ(raised.count(), 1);
    EXPECT_EQ(facade.lastError(), sentence);
    EXPECT_EQ(
        store.transcriptionRoute().transcriptionState().value(), appstate::TranscriptionState::makeFailed(sentence));
    // The row follows the status object on its own path, so its text is waited for and not read at
    // once.
    ASSERT_TRUE(test::waitUntil([&] { return row.status().kind == ParakeetModelStatus::Kind::failed; }));
    EXPECT_EQ(row.status().text, sentence);
    EXPECT_TRUE(row.status().canDownload);
    EXPECT_FALSE(test::runAsync(runtime->isLoaded(TaskContext())));
}

} // namespace

} // namespace VELMORA_UNITY_ID
