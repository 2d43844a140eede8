/*
 * Drives the transcription settings facade and checks its effects both in what it then reports and
 * in the raw keys of the shared settings. The tests cover reading without writing, the key behind
 * each setter, the review of suggested glossary terms, a build with no speech pack, and a model
 * file or folder of the user's own. Plain setters are read back at once, while changes that pass
 * through the store are read after turn() and a model path after its check has ended. The last
 * test keeps one Whisper runtime throughout and expects its answers to follow the stored path.
 */
#include "Presentation/TranscriptionSettingsFacade.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "support/RunAsync.h"
#include "support/WhisperTestCheckpoint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Status = appstate::ConnectedGlossarySuggestionStatus;

// The facade, the store and turn() come from the FacadeTest base; this class adds access to the
// raw settings, so a test can tell a stored value from one the facade fills in.
class TranscriptionSettingsFacadeTest : public test::FacadeTest<TranscriptionSettingsFacade>
{
protected:
    static UserDefaults &defaults() { return UserDefaults::standard(); }
};

TEST_F(TranscriptionSettingsFacadeTest, readingTheSettingsGivesTheDefaultsAndWritesNothing)
{
    // A saved "base" from before provenance was kept: reading the model must not settle it.
    defaults().removeObject(u"transcription.localModelProvenance"_s);
    defaults().removeObject(u"transcription.localModelHardwareDefaultV2"_s);
    defaults().setString(u"transcription.localModel"_s, u"base"_s);
    // Taken after the setup above, so a key that reading adds or removes shows as a difference.
    // The list holds names and not values, which is why the stored "base" is compared separately
    // below.
    const QStringList before = defaults().keys();
    const TranscriptionSettingsValues values = facade.values();
    // The results of these two calls are dropped on purpose: they are made for what they might
    // write. The keys are compared after turn(), so a write put off until then would count as
    // well.
    facade.recommendedModel();
    facade.modelProvenanceUnknown();
    turn();
    EXPECT_EQ(defaults().keys(), before);
    EXPECT_FALSE(defaults().contains(u"transcription.localModelProvenance"_s));
    EXPECT_FALSE(defaults().contains(u"transcription.localModelHardwareDefaultV2"_s));
    EXPECT_EQ(defaults().string(u"transcription.localModel"_s), u"base"_s);
    EXPECT_EQ(values.language, u"multi"_s);
    EXPECT_EQ(values.glossary, QString());
    EXPECT_EQ(values.localModel, u"base"_s);
    EXPECT_FALSE(values.micNoiseSuppression);
    EXPECT_TRUE(values.transcriptPolish);
    EXPECT_TRUE(values.adaptiveLocal);
    EXPECT_FALSE(values.postStopFinalPass);
    EXPECT_FALSE(values.assemblyDiarization);
    EXPECT_TRUE(values.firefliesEnhance);
    EXPECT_TRUE(values.russianAudio);
    EXPECT_TRUE(values.localSpeakers);
    // Asked a second time: the earlier reads must not have turned "unknown" into an answer.
    EXPECT_TRUE(facade.modelProvenanceUnknown());
}

TEST_F(TranscriptionSettingsFacadeTest, eachSetterWritesItsOwnKeyAndAModelPickRecordsTheUser)
{
    // Pairs each switch with the key it must write, so two setters wired to each other's keys fail
    // even though both of them write something.
    const struct
    {
        void (TranscriptionSettingsFacade::*set)(bool);
        const char *key;
    } switches[] = {
        { &TranscriptionSettingsFacade::setMicNoiseSuppression, "mic.noiseSuppression" },
        { &TranscriptionSettingsFacade::setTranscriptPolish, "transcript.polishEnabled" },
        { &TranscriptionSettingsFacade::setFirefliesEnhance, "transcription.firefliesEnhance" },
        { &TranscriptionSettingsFacade::setAdaptiveLocal, "transcription.localAdaptive" },
        { &TranscriptionSettingsFacade::setPostStopFinalPass, "transcription.postStopFinalPass" },
        { &TranscriptionSettingsFacade::setAssemblyDiarization, "transcription.assemblyDiarization" },
        { &TranscriptionSettingsFacade::setRussianAudio, "transcription.russianAudio" },
        { &TranscriptionSettingsFacade::setLocalSpeakers, "transcription.localSpeakerDiarization" },
    };
    // Both values are needed: a switch that is on by default would show no change from true alone,
    // nor one that is off by default from false alone. The false pass comes last and leaves every
    // switch off, which the check after the loop relies on.
    for (const bool on : { true, false })
        for (const auto &entry : switches) {
            (facade.*entry.set)(on);
            EXPECT_EQ(defaults().boolean(QString::fromLatin1(entry.key)), on) << entry.key;
        }
    // The default is true, so false here shows that the facade reads the stored value and does not
    // fall back.
    EXPECT_FALSE(facade.values().russianAudio);

    // A code that has no label of its own is still stored and given back as it is.
    facade.setLanguage(u"zh"_s);
    EXPECT_EQ(facade.values().language, u"zh"_s);

    // One pick writes three keys: the model, "user" as its provenance, and the flag that the user
    // chose it. Together they end the unknown state that the first test starts from.
    facade.chooseLocalModel(u"large-v3-v20240930"_s);
    EXPECT_EQ(defaults().string(u"transcription.localModel"_s), u"large-v3-v20240930"_s);
    EXPECT_EQ(defaults().string(u"transcription.localModelProvenance"_s), u"user"_s);
    EXPECT_EQ(defaults().boolean(u"transcription.localModelUserChosen"_s), true);
    EXPECT_FALSE(facade.modelProvenanceUnknown());
    EXPECT_EQ(facade.values().localModel, u"large-v3-v20240930"_s);
}

TEST_F(TranscriptionSettingsFacadeTest, theReviewShowsTheStoresSuggestionsStatusAndSwitch)
{
    // With connected apps off there is nothing to search: no terms can be looked for, the source
    // count is 0 and the status line is empty.
    facade.setUseConnectedApps(false);
    turn();
    EXPECT_FALSE(facade.useConnectedApps());
    EXPECT_EQ(defaults().boolean(u"grounding.connectedApps"_s), false);
    EXPECT_FALSE(facade.canFindTerms());
    EXPECT_EQ(facade.glossarySourceCount(), 0);
    EXPECT_TRUE(facade.suggestionStatusText().isEmpty());

    facade.setUseConnectedApps(true);
    // The seam places suggestions and a status straight into the store, so no app has to be read.
    // The second suggestion has no sources, to show the detail line without them.
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(
        store, { { u"Crème Brûlée"_s, u"Dessert"_s, { u"Notion"_s, u"Linear"_s } }, { u"ARR"_s, u"Acronym"_s, {} } });
    appstate::StoreTestSeam::setConnectedGlossarySuggestionStatus(
        store, Status::makeFailed(u"The apps could not be read."_s));
    turn();
    EXPECT_TRUE(facade.useConnectedApps());
    EXPECT_EQ(defaults().boolean(u"grounding.connectedApps"_s), true);
    EXPECT_EQ(facade.suggestionStatusText(), u"The apps could not be read."_s);
    EXPECT_TRUE(facade.suggestionStatusIsFailure());
    ASSERT_EQ(facade.suggestions().size(), 2);
    // The key is the term without case and accents: "Crème Brûlée" becomes "creme brulee". It
    // identifies the row, while the glossary further down receives the term in its own spelling.
    EXPECT_EQ(facade.suggestions().first().key, u"creme brulee"_s);
    EXPECT_EQ(facade.suggestions().first().detail, u"Dessert · Notion, Linear"_s);
    EXPECT_EQ(facade.suggestions().last().detail, u"Acronym"_s);

    // Adding names the row by its key and stores the term; the store's message replaces the line.
    EXPECT_TRUE(facade.acceptSuggestion(u"creme brulee"_s));
    turn();
    EXPECT_EQ(facade.values().glossary, u"Crème Brûlée"_s);
    EXPECT_EQ(facade.suggestionStatusText(), u"Added to every transcription engine for the next recording."_s);
    // The text now reports a success, yet the flag stays true: the message replaces the words
    // alone, and the flag still follows the failed status set above.
    EXPECT_TRUE(facade.suggestionStatusIsFailure());
    facade.dismissAllSuggestions();
    turn();
    EXPECT_TRUE(facade.suggestions().isEmpty());

    // Setting the glossary replaces the whole text; the term accepted earlier is not merged in.
    facade.setGlossary(u"Kafka, RICE"_s);
    EXPECT_EQ(defaults().string(u"transcription.glossary"_s), u"Kafka, RICE"_s);
    EXPECT_FALSE(facade.costCaption().isEmpty());
}

TEST_F(TranscriptionSettingsFacadeTest, thisBuildHasNoSpeechPackToDownload)
{
    EXPECT_EQ(facade.packState(), TranscriptionSettingsRules::PackState::missing);
    EXPECT_FALSE(facade.packDownloadable());
    // Both switches are on by default; the page says they cannot label anything here, and why.
    EXPECT_TRUE(facade.values().localSpeakers);
    EXPECT_EQ(facade.localSpeakersNote(),
        u"Speaker labels and the Russian speech model are not available in this build: both come in the local speech "
        u"pack, and this build comes without it. Your choices are kept, but nothing is labelled."_s);
    // Asking for the download where there is none must end in a failure with a text to show, not
    // stay at "missing" without a word.
    facade.downloadSpeechPack();
    turn();
    EXPECT_EQ(facade.packState(), TranscriptionSettingsRules::PackState::failed);
    EXPECT_FALSE(facade.packFailure().isEmpty());
}

// The path is checked whole as the engine checks it when it loads, off the main thread, and the
// runtime the app makes loads what was stored.
TEST_F(TranscriptionSettingsFacadeTest, aModelOfTheUsersOwnIsStoredOnlyWhenTheEngineWouldTakeIt)
{
    const QString key = u"transcription.localWhisperModelPath"_s;
    // Two folders keep the answers apart: places holds the user's files, and models is the folder
    // handed to the runtime. A path the runtime returns thus tells which of the two it loads from.
    QTemporaryDir places;
    QTemporaryDir models;
    const QString file = places.filePath(u"ggml-mine.bin"_s);
    const QByteArray whole = whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7);
    // Writes a file into places and returns its full path. The QFile is closed when the lambda
    // returns, so all bytes are written out before the facade looks at the file.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile out(places.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return places.filePath(name);
    };
    write(u"ggml-mine.bin"_s, whole);
    // Its magic and header are whole: only reading it to its end tells.
    const QString cut = write(u"ggml-cut.bin"_s, whole.left(whole.size() * 2 / 3));
    const QString notes = write(u"notes.bin"_s, "not a model");
    const QString checkpoint = places.filePath(u"checkpoint"_s);
    ASSERT_TRUE(test::writeCheckpoint(checkpoint, test::whisperTestCheckpoint()));
    // The same checkpoint without its weights, so the refusal can be made from the list of files
    // alone.
    const QString lacking = places.filePath(u"lacking"_s);
    QMap<QString, QByteArray> files = test::whisperTestCheckpoint();
    files.remove(u"model.safetensors"_s);
    ASSERT_TRUE(test::writeCheckpoint(lacking, files));
    const QString cutCheckpoint = places.filePath(u"cut-checkpoint"_s);
    files = test::whisperTestCheckpoint();
    // Here every file is present and the weights have lost their second half. The list of files
    // looks complete, so this case is refused by a later step, as its longer message shows.
    files[u"model.safetensors"_s].chop(files[u"model.safetensors"_s].size() / 2);
    ASSERT_TRUE(test::writeCheckpoint(cutCheckpoint, files));
    EXPECT_EQ(facade.values().ownModel, QString());

    // Each choice says it is being checked until the check ends, then is stored or refused.
    QStringList checked;
    // Records the setting as it stands when the signal arrives. The value must therefore be stored
    // before the signal is sent, or a listener would read the old one.
    QObject::connect(&facade, &TranscriptionSettingsFacade::ownModelChecked, &facade,
        [&] { checked.append(facade.values().ownModel); });
    // Starts a check, looks at the state in between, then waits for the end. During the check the
    // path is reported in cleaned form and an earlier refusal is gone. An empty checkingOwnModel()
    // marks the end; the result is the refusal, or std::nullopt when the path was stored.
    const auto choose = [&](const QString &path) -> std::optional<QString> {
        facade.chooseOwnModel(path);
        EXPECT_EQ(facade.checkingOwnModel(), QDir::cleanPath(path));
        EXPECT_EQ(facade.ownModelRefusal(), QString());
        EXPECT_TRUE(test::waitUntil([&] { return facade.checkingOwnModel().isEmpty(); }));
        const QString refusal = facade.ownModelRefusal();
        return refusal.isEmpty() ? std::nullopt : std::optional(refusal);
    };

    // A ggml file is loaded where it is, for whichever model is chosen.
    EXPECT_EQ(choose(file), std::nullopt);
    EXPECT_EQ(defaults().string(key), file);
    EXPECT_EQ(facade.values().ownModel, file);
    EXPECT_EQ(checked, QStringList { file });
    // Made once and kept to the end of the test. Its answers change with each later choice, so it
    // has to look at the setting again and not keep the path it first saw.
    const std::shared_ptr<WhisperRuntime> runtime = defaultWhisperRuntime();
    // The models folder is still empty: the user's file alone makes this model count as installed,
    // and the same file answers for "base" on the next line.
    EXPECT_TRUE(runtime->isModelInstalled(u"large-v3-v20240930"_s, models.path()));
    EXPECT_EQ(runtime->modelFolder(u"base"_s, models.path()), places.path());

    // A bad path is refused in the engine's words and the model chosen before stays.
    const struct
    {
        const char *name;
        QString path;
        // A part of the expected message; the loop also requires the path itself to be named in
        // it.
        const char *says;
    } refused[] = {
        { "a relative path", u"models/ggml-base.bin"_s, "must be named by its full path" },
        { "nothing there", places.filePath(u"absent.bin"_s), "There's no file or folder at" },
        { "a folder lacking a file", lacking, "isn't a Whisper checkpoint: it needs config.json" },
        { "a file that is no model", notes, "isn't a Whisper model in the ggml format" },
        { "a ggml file cut short", cut, "is cut short: " },
        { "a checkpoint whose weights are cut short", cutCheckpoint,
            "isn't a Whisper checkpoint Brindove can convert. The Whisper checkpoint can't be converted" },
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> answer = choose(c.path);
        // An assertion and not an expectation, because the lines below dereference the answer.
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->contains(QLatin1StringView(c.says))) << answer->toStdString();
        EXPECT_TRUE(answer->contains(c.path)) << answer->toStdString();
        EXPECT_EQ(defaults().string(key), file);
        EXPECT_EQ(checked.last(), file);
    }
    // The last refusal can still be read after its check has ended; it goes when the next choice
    // begins.
    EXPECT_TRUE(facade.ownModelRefusal().contains(u"Whisper checkpoint"_s));

    // A choice made while another is checked replaces it: only the last is stored.
    facade.chooseOwnModel(notes);
    // The slash at the end is removed before storing, so "checkpoint/" is kept as "checkpoint".
    // The empty refusal below shows that the result for the notes file was dropped.
    EXPECT_EQ(choose(checkpoint + u'/'), std::nullopt);
    EXPECT_EQ(facade.values().ownModel, checkpoint);
    EXPECT_EQ(checked.last(), checkpoint);
    EXPECT_EQ(facade.ownModelRefusal(), QString());

    // A checkpoint folder is converted by the engine at its next load.
    EXPECT_FALSE(runtime->isModelInstalled(u"base"_s, models.path()));
    // The models folder receives the converted copy under "own/", and from then on the model
    // counts as installed.
    test::runAsync(runtime->downloadModel(TaskContext(), u"base"_s, models.path(), {}, {}, {}, {}));
    EXPECT_TRUE(runtime->isModelInstalled(u"base"_s, models.path()));
    EXPECT_TRUE(runtime->modelFolder(u"base"_s, models.path()).startsWith(models.filePath(u"own/"_s)));

    // Back to the catalogue: the setting goes, and the catalogue's folder is the one loaded.
    facade.clearOwnModel();
    // The key is removed rather than set to an empty text. The converted copy may still lie under
    // "own/", but it must no longer be the folder that is loaded.
    EXPECT_FALSE(defaults().contains(key));
    EXPECT_EQ(facade.values().ownModel, QString());
    EXPECT_FALSE(runtime->modelFolder(u"base"_s, models.path()).startsWith(models.filePath(u"own/"_s)));
}

} // namespace VELMORA_UNITY_ID
