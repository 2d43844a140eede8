/*
 * Checks the pure functions that turn permissions, probe verdicts, model state and keyring state
 * into the setup panel's controls, texts and colours. No store or window is needed: the tests pass
 * plain values, mostly as tables of cases, and compare what comes back. Several functions build on
 * each other, as when probeAware() merges a verdict into a snapshot before relaunchNeeded() judges
 * it, or captureCheckControl() picks the control whose text is then looked up. The expected
 * strings are exact, so rewording the panel means changing them here too.
 */
#include "Presentation/SetupPanelText.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::SetupPanelText;
using namespace Qt::StringLiterals;
using RecordingReadiness::ModelState;
using RecordingReadiness::Snapshot;
using Verdict = CaptureProbe::Verdict;

TEST(SetupPanelText, permissionControlFollowsGrantThenAskThenProgram)
{
    struct Case
    {
        bool granted, asked, program;
        PermissionControl expected;
    };
    // A grant wins over the other two flags. Without one, settings are opened only if the user was
    // asked before and a settings program exists.
    const Case cases[] = {
        { true, false, false, PermissionControl::granted },
        { true, true, true, PermissionControl::granted },
        { false, false, true, PermissionControl::enable },
        { false, true, true, PermissionControl::openSettings },
        // No settings program installed: the button is hidden, "Enable" checks again.
        { false, true, false, PermissionControl::enable },
    };
    for (const Case &c : cases)
        EXPECT_EQ(permissionControl(c.granted, c.asked, c.program), c.expected) << c.granted << c.asked << c.program;
    EXPECT_EQ(permissionAccessibleLabel(PermissionControl::granted, u"Your voice"_s), u"Your voice granted"_s);
    EXPECT_EQ(permissionAccessibleLabel(PermissionControl::enable, u"Your voice"_s), u"Enable Your voice"_s);
}

TEST(SetupPanelText, faceFollowsTourThenChoiceThenReadiness)
{
    struct Case
    {
        bool tour;
        std::optional<bool> choice;
        bool prepared;
        bool expanded;
    };
    // A running tour keeps the panel collapsed even against a choice of true. After the tour an
    // explicit choice wins over readiness, and with no choice made the panel is open exactly while
    // setup is not yet prepared.
    const Case cases[] = {
        { true, true, false, false },
        { true, std::nullopt, false, false },
        { false, false, false, false },
        { false, true, true, true },
        { false, std::nullopt, true, false },
        { false, std::nullopt, false, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(expanded(c.tour, c.choice, c.prepared), c.expanded)
            << c.tour << choiceText(c.choice).toStdString() << c.prepared;
    EXPECT_NE(choiceText(std::nullopt), choiceText(true));
    EXPECT_NE(choiceText(true), choiceText(false));
}

TEST(SetupPanelText, relaunchOnlyForMicOnlyWithAMonitor)
{
    // A relaunch is advised when system audio is granted and yet the probe heard the microphone
    // alone. With the grant taken away further down, the same verdict no longer asks for it.
    Snapshot snapshot;
    snapshot.systemAudioGranted = true;
    EXPECT_FALSE(relaunchNeeded(probeAware(snapshot, std::nullopt)));
    EXPECT_TRUE(relaunchNeeded(probeAware(snapshot, Verdict::micOnly)));
    for (const Verdict other : { Verdict::pass, Verdict::systemOnly, Verdict::silent })
        EXPECT_FALSE(relaunchNeeded(probeAware(snapshot, other)));
    snapshot.systemAudioGranted = false;
    EXPECT_FALSE(relaunchNeeded(probeAware(snapshot, Verdict::micOnly)));
    // The panel's own verdict wins over the snapshot's; without one the snapshot's stands.
    snapshot.probeVerdict = Verdict::pass;
    EXPECT_EQ(probeAware(snapshot, Verdict::silent).probeVerdict, Verdict::silent);
    EXPECT_EQ(probeAware(snapshot, std::nullopt).probeVerdict, Verdict::pass);

    EXPECT_TRUE(relaunchDetail(u"Speakers"_s).contains(u"“Speakers”"_s));
    // An empty output name must not leave empty quotes in the sentence, so a general phrase
    // replaces it.
    EXPECT_TRUE(relaunchDetail(QString()).contains(u"your default output"_s));
}

TEST(SetupPanelText, captureStatusColoursByWeight)
{
    // With no verdict yet, the second argument, a running check, decides between the two texts;
    // the grants play no part in these.
    EXPECT_EQ(captureStatus(std::nullopt, false, true, true).text, u"Not run yet"_s);
    EXPECT_EQ(captureStatus(std::nullopt, true, true, true).text, u"Listening…"_s);
    EXPECT_EQ(captureStatus(std::nullopt, true, true, true).tint, Tint::tertiary);
    struct Case
    {
        Verdict verdict;
        bool mic, system;
        Tint tint;
    };
    // The same verdict is coloured by the grants beside it. A missing permission that can explain
    // the silent side makes it a warning, as for micOnly without system audio; with both granted
    // the result is toned down to secondary.
    const Case cases[] = {
        { Verdict::pass, true, true, Tint::good },
        { Verdict::micOnly, true, false, Tint::warning },
        { Verdict::micOnly, true, true, Tint::secondary },
        { Verdict::systemOnly, false, true, Tint::warning },
        { Verdict::systemOnly, true, true, Tint::secondary },
        { Verdict::silent, true, false, Tint::warning },
        { Verdict::silent, true, true, Tint::secondary },
    };
    for (const Case &c : cases) {
        const CaptureStatus status = captureStatus(c.verdict, false, c.mic, c.system);
        EXPECT_EQ(status.tint, c.tint) << int(c.verdict) << c.mic << c.system;
        // The text must stay the probe's own diagnosis, so the panel and the probe cannot describe
        // one result differently.
        EXPECT_EQ(status.text, CaptureProbe::diagnosis(c.verdict, c.mic, c.system));
        EXPECT_TRUE(captureStatusAccessibleLabel(status).startsWith(u"Capture check: "_s));
    }
    // A running check wins over an earlier result; the second flag matters only when idle, where
    // it turns "Run test" into "Run again".
    EXPECT_EQ(captureCheckControl(true, true), CaptureCheckControl::progress);
    EXPECT_EQ(captureCheckControlText(captureCheckControl(false, false)), u"Run test"_s);
    EXPECT_EQ(captureCheckControlText(captureCheckControl(false, true)), u"Run again"_s);
}

TEST(SetupPanelText, meterKeepsItsStubAndTickInsideTheBar)
{
    // Level is a fraction of the bar's width: 0.5 of 100 gives 50. Silence still draws a stub of
    // 2, and a level of 3 is cut to the full 100.
    EXPECT_DOUBLE_EQ(meterGeometry(100, 0, 0).levelWidth, 2);
    EXPECT_DOUBLE_EQ(meterGeometry(100, 3, 0).levelWidth, 100);
    EXPECT_DOUBLE_EQ(meterGeometry(100, 0.5, 0).levelWidth, 50);
    // Peaks below 0.06 draw no tick. From there the position follows the peak, 0.06 giving 6, but
    // it stops at 98 so that the tick stays inside the bar even for a peak of 1.5. The accessible
    // label switches from "no signal" to "heard" at the same 0.06, so both tell the same story.
    EXPECT_FALSE(meterGeometry(100, 0.05, 0.059).peakX);
    EXPECT_DOUBLE_EQ(*meterGeometry(100, 0.1, 0.06).peakX, 6);
    EXPECT_DOUBLE_EQ(*meterGeometry(100, 0.1, 1.5).peakX, 98);
    EXPECT_EQ(meterAccessibleLabel(u"You"_s, 0.059), u"You: no signal"_s);
    EXPECT_EQ(meterAccessibleLabel(u"You"_s, 0.06), u"You: heard"_s);
}

TEST(SetupPanelText, modelRowAndCollapsedLineFollowTheModel)
{
    EXPECT_EQ(modelDetail(u"~145 MB"_s), u"Private, ~145 MB once, then offline."_s);
    EXPECT_EQ(modelControl(ModelState::failed(u"disk full"_s)), ModelControl::retry);
    EXPECT_EQ(modelControl(ModelState::notNeeded()), ModelControl::none);
    // A ready-made label is shown as it is; without one, a known fraction means downloading and an
    // unknown one means still preparing.
    EXPECT_EQ(modelProgressText(std::nullopt, std::nullopt), u"Preparing…"_s);
    EXPECT_EQ(modelProgressText(0.5, std::nullopt), u"Downloading…"_s);
    EXPECT_EQ(modelProgressText(0.5, u"50%"_s), u"50%"_s);
    EXPECT_EQ(modelProgressBytes(0, 0), QString());
    // Units are decimal with one digit kept, so 36,250,000 bytes round to 36.3 MB. A total of 0
    // means the size is unknown: the "of" part is dropped, and with nothing received the text is
    // empty.
    EXPECT_EQ(modelProgressBytes(36'250'000, 145'000'000), u"36.3 MB of 145.0 MB"_s);
    EXPECT_EQ(modelProgressBytes(1'200, 0), u"1.2 kB"_s);

    Snapshot ready;
    ready.microphoneGranted = ready.systemAudioGranted = ready.affirmed = true;
    // Keeps just the texts, so these comparisons leave kind and tint out.
    const auto texts = [](const QList<StatusItem> &items) {
        QStringList out;
        for (const StatusItem &item : items)
            out << item.text;
        return out;
    };
    EXPECT_EQ(texts(collapsedStatus(ready, true, std::nullopt, std::nullopt)),
        (QStringList { u"Audio setup · Ready"_s, u"Cloud transcription"_s }));
    ready.model = ModelState::ready();
    EXPECT_EQ(texts(collapsedStatus(ready, true, std::nullopt, std::nullopt)).last(), u"On-device transcription"_s);
    ready.model = ModelState::preparing();
    const QList<StatusItem> before = collapsedStatus(ready, true, std::nullopt, std::nullopt);
    EXPECT_EQ(before.first().kind, StatusItem::Kind::progress);
    EXPECT_FALSE(before.first().fraction) << "indeterminate before the first progress report";
    EXPECT_EQ(before.at(1).text, u"Preparing the speech model…"_s);
    // The record pill stays pressable while the model downloads: the line says so, it promises no lock.
    EXPECT_EQ(before.at(2).text, u"You can start now; the transcript begins when it lands"_s);
    // Once a fraction and its label arrive, the second item changes from preparing to the
    // download's progress.
    EXPECT_EQ(collapsedStatus(ready, true, 0.4, u"40%"_s).at(1).text, u"Speech model downloading · 40%"_s);
    // A failed model takes over the whole line, although the permissions are still granted and
    // affirmed: the reason follows the headline, and Retry comes last.
    ready.model = ModelState::failed(u"disk full"_s);
    EXPECT_EQ(texts(collapsedStatus(ready, true, std::nullopt, std::nullopt)),
        (QStringList { u"Speech model failed"_s, u"disk full"_s, u"Retry"_s }));

    // Nothing is granted in a default snapshot. The second item must equal startBlockedReason(),
    // so the collapsed line names the same obstacle that blocks a start.
    const Snapshot fresh;
    const QList<StatusItem> unfinished = collapsedStatus(fresh, false, std::nullopt, std::nullopt);
    EXPECT_EQ(unfinished.first().text, u"Audio setup · Not finished"_s);
    EXPECT_EQ(unfinished.first().tint, Tint::warning);
    EXPECT_EQ(unfinished.at(1).text, RecordingReadiness::startBlockedReason(fresh));
}

TEST(SetupPanelText, keyringCardsNeverReadAsReadyUnlessUnlocked)
{
    // Checking counts as not good too, so the card shows no success before the keyring's state is
    // known.
    for (const KeyringState state : { KeyringState::checking, KeyringState::unavailable, KeyringState::locked })
        EXPECT_FALSE(keyringCard(state).good);
    EXPECT_TRUE(keyringCard(KeyringState::unlocked).good);
    EXPECT_EQ(keyringCard(KeyringState::locked).status, u"Locked"_s);
    EXPECT_EQ(keyringCard(KeyringState::unavailable).status, u"Not available"_s);
}

} // namespace VELMORA_UNITY_ID
