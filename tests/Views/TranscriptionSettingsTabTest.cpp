/*
 * Checks the transcription settings page in both directions: it shows what the store and
 * UserDefaults hold, and it writes a setting when the user acts, not when it is built or shown. A
 * test first poses the state, such as stored values, an engine or a machine, then builds the tab,
 * shows it and runs the event loop before it looks widgets up by object name. The fixture starts
 * on the cloud engine, so the local sections are hidden until a test picks the local one. That is
 * why many checks use isHidden(), a widget's own flag, where isVisible() would also depend on its
 * parents.
 */
#include "Views/TranscriptionSettingsTab.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigEnvironment.h"
#include "DesignSystem/ThemedSelect.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/ParakeetModelFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TranscriptionSettingsFacade.h"
#include "Presentation/TranscriptionSettingsRules.h"
#include "Views/GlossaryEditor.h"
#include "Views/ParakeetEngineSettings.h"
#include "Views/RussianAudioSettings.h"
#include "Views/ThemedWidgets.h"
#include "support/FileDialogs.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"
#include "support/WhisperTestCheckpoint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Copies all stored keys with their values. Comparing two copies reveals an added or removed key
// as well as a changed value, without naming the settings in advance.
QVariantMap storedSettings()
{
    QVariantMap all;
    UserDefaults &defaults = UserDefaults::standard();
    for (const QString &key : defaults.keys())
        all.insert(key, defaults.object(key));
    return all;
}

class TranscriptionSettingsTabTest : public testing::Test
{
protected:
    TranscriptionSettingsTabTest()
    {
        // On the cloud route nothing reads the on-device model while the test sets it up.
        appstate::StoreTestSeam::setSelectedTranscriptionEngine(store, TranscriptionEngine::deepgram);
        // Delivers the engine change now, so that it is not still pending when a test body stores
        // settings or builds its page.
        QCoreApplication::processEvents();
    }
    static UserDefaults &defaults() { return UserDefaults::standard(); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A missing
    // widget is reported by name and comes back as null. The plain QWidget default is enough where
    // only the hidden flag is read.
    template<typename Widget = QWidget> Widget *find(TranscriptionSettingsTab &tab, const QString &name)
    {
        Widget *found = tab.findChild<Widget *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // presentation is built from store and has to go before it, so the order of these members
    // matters. The tabs are locals of the test bodies and are gone before any of them.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
};

} // namespace

TEST_F(TranscriptionSettingsTabTest, seedingAndShowingThePageWriteNoSetting)
{
    // A "base" saved before provenance was kept, and settings of every kind.
    defaults().removeObject(u"transcription.localModelProvenance"_s);
    // With these keys removed, nothing tells whether "base" was the user's pick or a default. A
    // page that settled the question while seeding its controls would write one of them.
    defaults().removeObject(u"transcription.localModelUserChosen"_s);
    defaults().removeObject(u"transcription.localModelHardwareDefaultV2"_s);
    defaults().setString(u"transcription.localModel"_s, u"base"_s);
    defaults().setString(u"transcription.language"_s, u"zh"_s);
    defaults().setString(u"transcription.glossary"_s, u"Kafka, KAFKA"_s);
    defaults().setBool(u"transcription.postStopFinalPass"_s, true);
    defaults().setBool(u"transcription.russianAudio"_s, false);
    QCoreApplication::processEvents();
    // Taken after the event loop has run, so that reactions to the writes above are not blamed on
    // the page.
    const QVariantMap before = storedSettings();

    {
        // The inner block ends the tab's life before the second copy is taken, so a write made
        // while the page is destroyed would be caught too.
        TranscriptionSettingsTab tab(presentation);
        tab.show();
        QCoreApplication::processEvents();
        tab.hide();
        // Changed while the page is hidden, so the second show has to seed the controls from
        // settings that differ from those of the first.
        defaults().setBool(u"mic.noiseSuppression"_s, true);
        tab.show();
        QCoreApplication::processEvents();

        // The stored code that is not offered shows as itself; the rest as stored.
        EXPECT_EQ(find<ThemedSelect>(tab, u"settings.transcription.language"_s)->selectedLabel(), u"zh"_s);
        EXPECT_TRUE(find<QAbstractButton>(tab, u"settings.transcription.post-stop-final-pass"_s)->isChecked());
        EXPECT_TRUE(find<QAbstractButton>(tab, u"settings.transcription.aec"_s)->isChecked());
        EXPECT_FALSE(find<QAbstractButton>(tab, u"settings.transcription.russian-audio-enabled"_s)->isChecked());
        EXPECT_TRUE(find<QRadioButton>(tab, u"settings.transcription.local-model.base"_s)->isChecked());
        auto *glossary = tab.findChild<GlossaryEditor *>();
        ASSERT_NE(glossary, nullptr);
        EXPECT_EQ(glossary->text(), u"Kafka, KAFKA"_s);
        // "Kafka, KAFKA" holds two spellings of one term, so the count is 1, while the editor
        // above keeps the text as it was stored.
        EXPECT_EQ(glossary->countLabel()->text(), u"1 term active"_s);
        // The offer stands exactly when this machine is recommended more than "base".
        const bool offered = presentation.transcriptionSettings().recommendedModel() != u"base"_s;
        // The recommendation depends on the computer running the test, so the expected state is
        // worked out and not fixed.
        EXPECT_EQ(!find(tab, u"settings.transcription.recommended-model"_s)->isHidden(), offered);
    }
    QCoreApplication::processEvents();
    QVariantMap after = storedSettings();
    // This key was written by the test itself, so it is left out of the comparison.
    after.remove(u"mic.noiseSuppression"_s);
    EXPECT_EQ(after, before);
    // Named separately because it is the key most at risk: showing "base" must not decide where it
    // came from.
    EXPECT_FALSE(defaults().contains(u"transcription.localModelProvenance"_s));
}

TEST_F(TranscriptionSettingsTabTest, engineCardsFollowTheStoreAndTheLocalSectionsFollowTheEngine)
{
    TranscriptionSettingsTab tab(presentation);
    tab.show();
    QCoreApplication::processEvents();
    auto *local = find<QAbstractButton>(tab, u"settings.transcription.engine.local"_s);
    auto *cloud = find<QAbstractButton>(tab, u"settings.transcription.engine.deepgram"_s);
    EXPECT_EQ(tab.findChild<QAbstractButton *>(u"settings.transcription.engine.server"_s), nullptr);
    auto *speechPack = tab.findChild<RussianAudioSettings *>();
    // Checked because the fixture set the engine in the store; no click has happened yet.
    EXPECT_TRUE(cloud->isChecked());
    EXPECT_EQ(cloud->accessibleDescription(), u"Selected"_s);
    EXPECT_TRUE(speechPack->isHidden());

    QTest::mouseClick(local, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(local->isChecked());
    EXPECT_FALSE(cloud->isChecked());
    // Choosing the local engine brings its sections out without the page being built again.
    EXPECT_FALSE(speechPack->isHidden());
    EXPECT_EQ(local->accessibleName(), u"On this computer — private transcription engine"_s);

    // Signed out, the cloud card cannot be pressed, so the store keeps the local engine.
    EXPECT_FALSE(cloud->isEnabled());
    // A disabled button ignores the click, so this shows that no other path carries it to the
    // store.
    QTest::mouseClick(cloud, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(local->isChecked());
}

TEST_F(TranscriptionSettingsTabTest, thePageSaysPlainlyWhichLocalModelsThisBuildCannotGet)
{
    TranscriptionSettingsTab tab(presentation);
    tab.show();
    QCoreApplication::processEvents();
    auto *speechPack = tab.findChild<RussianAudioSettings *>();
    ASSERT_NE(speechPack, nullptr);
    // Gathers the text of all labels in the section, so the checks do not depend on which label
    // carries a sentence.
    QStringList shown;
    for (const QLabel *label : speechPack->findChildren<QLabel *>())
        shown.append(label->text());
    EXPECT_FALSE(shown.join(u' ').contains(u"Labels appear after the model warms up"_s))
        << shown.join(u'|').toStdString();
    // On the list, contains() asks for a label whose whole text is the note. The joined string in
    // the next check finds a phrase inside a longer label.
    EXPECT_TRUE(shown.contains(presentation.transcriptionSettings().localSpeakersNote()));
    EXPECT_TRUE(shown.join(u' ').contains(u"not available in this build"_s)) << shown.join(u'|').toStdString();
    EXPECT_EQ(find<QLabel>(tab, u"settings.transcription.granite-note"_s)->text(),
        u"The Granite English engine is not available in this build: it names no published Granite model to "
        u"download. English calls use Parakeet when it is on, otherwise the model chosen above."_s);
    // The switches keep the stored choice but cannot be flipped to no effect.
    auto *speakers = find<QAbstractButton>(tab, u"settings.transcription.local-speakers-enabled"_s);
    // Checked but disabled: the stored choice stays visible although it cannot be changed here.
    EXPECT_TRUE(speakers->isChecked());
    EXPECT_FALSE(speakers->isEnabled());
}

// Beside the Parakeet switch: Auto never reaches Parakeet, said while Language is Auto only.
TEST_F(TranscriptionSettingsTabTest, theParakeetSectionSaysItNeedsANamedLanguageWhileLanguageIsAuto)
{
    TranscriptionSettingsTab tab(presentation);
    tab.show();
    QCoreApplication::processEvents();
    auto *note = find<QLabel>(tab, u"settings.transcription.parakeet-language-note"_s);
    // Not hidden by itself (the section is shown with the local engine).
    EXPECT_FALSE(note->isHidden());
    // "multi" is the stored code for Auto. The rule returns an optional, and the dereference
    // relies on this code having a note.
    EXPECT_EQ(note->text(), *ParakeetModelRules::languageNote(u"multi"_s));
    EXPECT_TRUE(tab.findChild<ParakeetEngineSettings *>()->isAncestorOf(note)) << "in the section of the switch";

    auto *language = find<ThemedSelect>(tab, u"settings.transcription.language"_s);
    // Emits the picker's own signal, which stands for a user's choice without opening the list.
    // The note follows later, hence the waits.
    Q_EMIT language->selectionChanged(u"de"_s);
    EXPECT_TRUE(test::waitUntil([&] { return note->isHidden(); }));
    Q_EMIT language->selectionChanged(u"multi"_s);
    EXPECT_TRUE(test::waitUntil([&] { return !note->isHidden(); }));
}

TEST_F(TranscriptionSettingsTabTest, userPicksWriteTheirSettingsAndAnAddedTermReachesTheEditor)
{
    TranscriptionSettingsTab tab(presentation);
    tab.show();
    QCoreApplication::processEvents();

    auto *language = find<ThemedSelect>(tab, u"settings.transcription.language"_s);
    Q_EMIT language->selectionChanged(u"ja"_s);
    // Read without running the event loop, so the choice has to be stored before the signal
    // returns.
    EXPECT_EQ(defaults().string(u"transcription.language"_s), u"ja"_s);
    EXPECT_EQ(language->selectedLabel(), u"Japanese"_s);

    QTest::mouseClick(find<QRadioButton>(tab, u"settings.transcription.local-model.small"_s), Qt::LeftButton);
    EXPECT_EQ(defaults().string(u"transcription.localModel"_s), u"small"_s);
    // A click stores more than the model's name: it also marks the choice as the user's, in two
    // keys. Those are the marks that showing the page must not write.
    EXPECT_EQ(defaults().string(u"transcription.localModelProvenance"_s), u"user"_s);
    EXPECT_EQ(defaults().boolean(u"transcription.localModelUserChosen"_s), true);
    EXPECT_FALSE(find<QRadioButton>(tab, u"settings.transcription.local-model.base"_s)->isChecked());

    // Typing is stored as typed, once per turn.
    auto *glossary = tab.findChild<GlossaryEditor *>();
    glossary->editor()->setFocus();
    QTest::keyClicks(glossary->editor(), u"RICE"_s);
    // Four keys have been typed but no turn has passed, so the full word must not be stored yet.
    // The write comes with the next pass of the event loop.
    EXPECT_NE(defaults().string(u"transcription.glossary"_s), u"RICE"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(defaults().string(u"transcription.glossary"_s), u"RICE"_s);

    // Posed while the page is open, so the suggestion's button has to appear without a new show.
    appstate::StoreTestSeam::setConnectedGlossarySuggestions(
        store, { { u"Kubernetes"_s, u"Platform"_s, { u"Linear"_s } } });
    QCoreApplication::processEvents();
    // The button is found by its accessible name, which contains the term, so this also checks
    // what a screen reader would say.
    QAbstractButton *add = nullptr;
    for (QAbstractButton *button : tab.findChildren<QAbstractButton *>())
        if (button->accessibleName() == u"Add Kubernetes to transcription dictionary"_s)
            add = button;
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    QCoreApplication::processEvents();
    // The term is added on a line of its own after the typed text. A line break separates terms
    // just as the comma did in the earlier test, so the count is 2.
    EXPECT_EQ(glossary->text(), u"RICE\nKubernetes"_s);
    EXPECT_EQ(glossary->countLabel()->text(), u"2 terms active"_s);
    EXPECT_EQ(defaults().string(u"transcription.glossary"_s), u"RICE\nKubernetes"_s);
    EXPECT_EQ(find<QLabel>(tab, u"settings.transcription.glossary-suggestions.status"_s)->text(),
        u"Added to every transcription engine for the next recording."_s);

    // Set through the facade and not by a click; the turn that follows lets the page react before
    // its button is pressed.
    presentation.transcriptionSettings().setUseConnectedApps(true);
    QCoreApplication::processEvents();
    QTest::mouseClick(
        find<QAbstractButton>(tab, u"settings.transcription.glossary-suggestions.open-apps"_s), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(presentation.navigation().settingsTab(), SettingsTab::connectedApps);
}

// Beside the model picker: a file or a folder chosen in the file dialog, a bad one refused in the
// engine's words without being stored, and the way back to the catalogue's models.
TEST_F(TranscriptionSettingsTabTest, theOwnModelRowChoosesAFileOrAFolderAndGoesBackToTheCatalogue)
{
    const QString key = u"transcription.localWhisperModelPath"_s;
    // Holds all the files the test chooses from and deletes them at its end. It is declared before
    // the tab, so it outlives the page that reads them.
    QTemporaryDir places;
    const QString file = places.filePath(u"ggml-mine.bin"_s);
    whisper::WhisperModelGenerator::write(file, whisper::WhisperModelShape::micro(), 7);
    ASSERT_TRUE(test::writeCheckpoint(places.filePath(u"checkpoint"_s), test::whisperTestCheckpoint()));
    QFile notes(places.filePath(u"notes.bin"_s));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a model");
    notes.close();
    QFile cut(places.filePath(u"ggml-cut.bin"_s));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The bytes begin like a proper model and stop 100 bytes early. The file therefore passes as
    // the right format and has to be refused for its length, unlike the notes, which fail on
    // format.
    cut.write(whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7).chopped(100));
    cut.close();

    TranscriptionSettingsTab tab(presentation);
    tab.show();
    QCoreApplication::processEvents();
    auto *line = find<QLabel>(tab, u"settings.transcription.own-model.path"_s);
    auto *refusal = find<QLabel>(tab, u"settings.transcription.own-model.refusal"_s);
    auto *caption = find<QLabel>(tab, u"settings.transcription.local-model.caption"_s);
    auto *clear = find<QAbstractButton>(tab, u"settings.transcription.own-model.clear"_s);
    EXPECT_EQ(line->text(), u"None chosen"_s);
    EXPECT_TRUE(clear->isHidden());
    // Kept to show later that clearing the own model restores exactly this caption.
    const QString catalogueCaption = caption->text();
    EXPECT_NE(catalogueCaption, TranscriptionSettingsRules::ownModelInUse());
    // What the row shows each time a check starts, once the page has followed it.
    QStringList shownWhileChecking;
    // Connected after the tab was built, so slots the page connected earlier run first and the row
    // is read after they have updated it. With the tab as context, the connection ends when the
    // tab does.
    QObject::connect(
        &presentation.transcriptionSettings(), &TranscriptionSettingsFacade::checkingOwnModelChanged, &tab, [&] {
            // The path is empty when a check ends, so only the starts are recorded.
            if (!presentation.transcriptionSettings().checkingOwnModel().isEmpty())
                shownWhileChecking.append(line->text() + (refusal->isHidden() ? u" refusal hidden"_s : u" refusal"_s)
                    + (clear->isHidden() ? u" clear hidden"_s : u" clear"_s));
        });
    // Runs one full round: press the button, pick the name in the dialog, wait for the check to
    // end and compare what the row showed meanwhile.
    const auto choose = [&](const QString &button, QFileDialog::FileMode mode, const QString &name) {
        find<QAbstractButton>(tab, u"settings.transcription.own-model."_s + button)->click();
        auto *chooser = tab.findChild<QFileDialog *>(u"settings.transcription.own-model.chooser"_s);
        EXPECT_TRUE(chooser && chooser->fileMode() == mode) << name.toStdString();
        // Drops the entries of earlier rounds, so the comparison below demands exactly one check
        // for this choice.
        shownWhileChecking.clear();
        const bool accepted = test::acceptFiles(chooser, places.path(), { name });
        // processEvents() does not reliably carry out deleteLater(), so the deletion is forced
        // here. Otherwise the next round could find this finished dialog under the same name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The check outlasts the dialog, so the refusal, the path and the setting can be read only
        // once checkingOwnModel() is empty again.
        EXPECT_TRUE(test::waitUntil([&] { return presentation.transcriptionSettings().checkingOwnModel().isEmpty(); }));
        // The row said the path was being checked, and nothing else, until the check ended.
        EXPECT_EQ(shownWhileChecking,
            QStringList { TranscriptionSettingsRules::ownModelChecking(places.filePath(name)) + u" refusal hidden"_s
                + u" clear hidden"_s });
        // Tells whether the dialog took the file, not whether the model was accepted: notes.bin
        // gives true here and is refused afterwards.
        return accepted;
    };

    ASSERT_TRUE(choose(u"choose-file"_s, QFileDialog::ExistingFile, u"notes.bin"_s));
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_TRUE(refusal->text().contains(u"isn't a Whisper model in the ggml format"_s))
        << refusal->text().toStdString();
    // A refused file leaves the key absent, not empty, and the row goes back to saying that none
    // is chosen.
    EXPECT_FALSE(defaults().contains(key));
    EXPECT_EQ(line->text(), u"None chosen"_s);

    // The refusal of notes.bin is still showing when this round starts, so the "refusal hidden"
    // expected during the check proves that it is taken away first.
    ASSERT_TRUE(choose(u"choose-file"_s, QFileDialog::ExistingFile, u"ggml-cut.bin"_s));
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_TRUE(refusal->text().contains(u"is cut short"_s)) << refusal->text().toStdString();
    EXPECT_FALSE(defaults().contains(key));
    EXPECT_EQ(line->text(), u"None chosen"_s);

    ASSERT_TRUE(choose(u"choose-file"_s, QFileDialog::ExistingFile, u"ggml-mine.bin"_s));
    // An accepted model also takes away the refusal left by the round before.
    EXPECT_TRUE(refusal->isHidden());
    EXPECT_EQ(defaults().string(key), file);
    EXPECT_EQ(line->text(), file);
    EXPECT_EQ(caption->text(), TranscriptionSettingsRules::ownModelInUse());
    EXPECT_FALSE(clear->isHidden());
    // The offer of a catalogue model has no place while the user's own model is in use.
    EXPECT_TRUE(find(tab, u"settings.transcription.recommended-model"_s)->isHidden());

    // Chosen without clearing first: the folder replaces the stored file path. The clear button
    // was showing before this round, so here the check must hide it for its duration.
    ASSERT_TRUE(choose(u"choose-folder"_s, QFileDialog::Directory, u"checkpoint"_s));
    EXPECT_EQ(defaults().string(key), places.filePath(u"checkpoint"_s));
    EXPECT_EQ(line->text(), places.filePath(u"checkpoint"_s));

    clear->click();
    // Clearing removes the key instead of storing an empty path, and it does so within the click,
    // with no turn in between.
    EXPECT_FALSE(defaults().contains(key));
    EXPECT_EQ(line->text(), u"None chosen"_s);
    EXPECT_EQ(caption->text(), catalogueCaption);
    EXPECT_TRUE(clear->isHidden());

    // Shown again, the page reads the stored path.
    defaults().setString(key, file);
    // The path was written behind the page's back, so hiding and showing it is what makes the page
    // read the setting again.
    tab.hide();
    tab.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(line->text(), file);
}

// The picker's choices say, under their titles, where this machine falls short of what they need.
TEST_F(TranscriptionSettingsTabTest, theModelChoicesSayWhatTheyCostOnTheMachinePosed)
{
    TranscriptionSettingsFacade &settings = presentation.transcriptionSettings();
    Config::HardwareProfile small;
    // Three threads and 7.6 GB are chosen so that "base" fits while "small", which needs 14
    // threads, does not.
    small.logicalCPUCount = 3;
    small.memoryGB = 7.6;
    small.vectorUnits = Hardware::VectorUnits::avx2;
    // Posed before the tab exists, so the labels are right from the first show whatever computer
    // runs the test.
    settings.poseMachine(small);
    TranscriptionSettingsTab tab(presentation);
    tab.show();
    QCoreApplication::processEvents();
    const auto fit = [&](const QString &model) {
        return find<QLabel>(tab, u"settings.transcription.local-model."_s + model + u".fit"_s);
    };
    for (const QString &model : { u"base"_s, u"small"_s, u"large-v3-v20240930"_s }) {
        SCOPED_TRACE(model.toStdString());
        // The expected note comes from the same rule for the same machine, so this loop proves
        // that the page repeats the rule. The fixed checks after it pin down what the rule says.
        const std::optional<QString> note = TranscriptionSettingsRules::modelFitNote(model, small);
        // Without a note the label must be both hidden and empty, so no text of an earlier machine
        // stays behind.
        EXPECT_EQ(fit(model)->isHidden(), !note.has_value());
        EXPECT_EQ(fit(model)->text(), note.value_or(QString()));
    }
    EXPECT_TRUE(fit(u"base"_s)->isHidden());
    EXPECT_TRUE(fit(u"small"_s)->text().startsWith(u"Needs 14 CPU threads; this computer has 3."_s));

    // Starts as a copy and keeps the vector units, so the change comes from threads and memory
    // alone: 16 threads now cover the 14 that "small" asks for.
    Config::HardwareProfile large = small;
    large.logicalCPUCount = 16;
    large.memoryGB = 31.3;
    // Posed with the page open and read back without a turn, so the labels have to follow within
    // this call.
    settings.poseMachine(large);
    for (const QString &model : { u"base"_s, u"small"_s, u"large-v3-v20240930"_s })
        EXPECT_TRUE(fit(model)->isHidden()) << model.toStdString();
}

} // namespace VELMORA_UNITY_ID
