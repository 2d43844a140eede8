#include "Presentation/TranscriptionSettingsFacade.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "Platform/Settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Status = appstate::ConnectedGlossarySuggestionStatus;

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
    const QStringList before = defaults().keys();
    const TranscriptionSettingsValues values = facade.values();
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
    EXPECT_TRUE(facade.modelProvenanceUnknown());
}

TEST_F(TranscriptionSettingsFacadeTest, eachSetterWritesItsOwnKeyAndAModelPickRecordsTheUser)
{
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
    for (const bool on : { true, false })
        for (const auto &entry : switches) {
            (facade.*entry.set)(on);
            EXPECT_EQ(defaults().boolean(QString::fromLatin1(entry.key)), on) << entry.key;
        }
    EXPECT_FALSE(facade.values().russianAudio);

    facade.setLanguage(u"zh"_s);
    EXPECT_EQ(facade.values().language, u"zh"_s);

    facade.chooseLocalModel(u"large-v3-v20240930"_s);
    EXPECT_EQ(defaults().string(u"transcription.localModel"_s), u"large-v3-v20240930"_s);
    EXPECT_EQ(defaults().string(u"transcription.localModelProvenance"_s), u"user"_s);
    EXPECT_EQ(defaults().boolean(u"transcription.localModelUserChosen"_s), true);
    EXPECT_FALSE(facade.modelProvenanceUnknown());
    EXPECT_EQ(facade.values().localModel, u"large-v3-v20240930"_s);
}

TEST_F(TranscriptionSettingsFacadeTest, theReviewShowsTheStoresSuggestionsStatusAndSwitch)
{
    facade.setUseConnectedApps(false);
    turn();
    EXPECT_FALSE(facade.useConnectedApps());
    EXPECT_EQ(defaults().boolean(u"grounding.connectedApps"_s), false);
    EXPECT_FALSE(facade.canFindTerms());
    EXPECT_EQ(facade.glossarySourceCount(), 0);
    EXPECT_TRUE(facade.suggestionStatusText().isEmpty());

    facade.setUseConnectedApps(true);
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
    EXPECT_EQ(facade.suggestions().first().key, u"creme brulee"_s);
    EXPECT_EQ(facade.suggestions().first().detail, u"Dessert · Notion, Linear"_s);
    EXPECT_EQ(facade.suggestions().last().detail, u"Acronym"_s);

    // Adding names the row by its key and stores the term; the store's message replaces the line.
    EXPECT_TRUE(facade.acceptSuggestion(u"creme brulee"_s));
    turn();
    EXPECT_EQ(facade.values().glossary, u"Crème Brûlée"_s);
    EXPECT_EQ(facade.suggestionStatusText(), u"Added to every transcription engine for the next recording."_s);
    EXPECT_TRUE(facade.suggestionStatusIsFailure());
    facade.dismissAllSuggestions();
    turn();
    EXPECT_TRUE(facade.suggestions().isEmpty());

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
    facade.downloadSpeechPack();
    turn();
    EXPECT_EQ(facade.packState(), TranscriptionSettingsRules::PackState::failed);
    EXPECT_FALSE(facade.packFailure().isEmpty());
}

} // namespace VELMORA_UNITY_ID
