/*
 * Checks how a snapshot of recording preconditions becomes a list of unmet requirements, one
 * sentence for the user, and a yes or no on being prepared for a call. The tests start from a
 * snapshot with nothing missing and change a few fields, so a wrong result points at those fields.
 * List and sentence are checked on the same snapshot, because the sentence belongs to the first
 * entry of the list.
 */
#include "Models/Onboarding/RecordingReadiness.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::RecordingReadiness;
using namespace Qt::StringLiterals;

namespace {

// Baseline in which nothing is missing. The values are given by position, so swapping two
// neighbouring bool fields in Snapshot would change their meaning here without a compile error.
Snapshot ready()
{
    return Snapshot { true, true, ModelState::notNeeded(), true, std::nullopt, false };
}

// Shared by two cases: with a cloud engine available, the same text gets one more sentence
// appended.
const QString kDownloading = u"Downloading the speech model — you can start now; the transcript begins when it "
                             u"lands. Set the goal and who is on the call meanwhile."_s;

} // namespace

TEST(RecordingReadiness, missingListsWhatDoesNotHoldInDeclarationOrderWithTheFirstOnesReason)
{
    struct Case
    {
        const char *name;
        Snapshot snapshot;
        QList<Requirement> missing;
        std::optional<QString> reason;
    };
    // Changes a new copy of ready() on each call, so no case sees another's changes.
    auto with = [](auto change) {
        Snapshot snapshot = ready();
        change(snapshot);
        return snapshot;
    };
    const Case cases[] = {
        { "all set, model not needed", ready(), {}, std::nullopt },
        { "all set, model ready", with([](Snapshot &s) { s.model = ModelState::ready(); }), {}, std::nullopt },
        { "microphone and affirmation", with([](Snapshot &s) {
             // Two gaps give two list entries but one reason, the microphone's, because it stands
             // first in the list.
             s.microphoneGranted = false;
             s.affirmed = false;
         }),
            { Requirement::microphone, Requirement::affirmation }, u"Recording needs access to your microphone."_s },
        { "everything", Snapshot { false, false, ModelState::failed(u"disk full"_s), false, std::nullopt, true },
            allRequirements(), u"Recording needs access to your microphone."_s },
        { "system audio", with([](Snapshot &s) { s.systemAudioGranted = false; }), { Requirement::systemAudio },
            u"Recording needs access to other people's audio."_s },
        { "model not prepared", with([](Snapshot &s) { s.model = ModelState::notPrepared(); }),
            { Requirement::transcriptionModel },
            u"On-device transcription downloads once before the first recording."_s },
        { "model downloading, no cloud", with([](Snapshot &s) { s.model = ModelState::preparing(); }),
            { Requirement::transcriptionModel }, kDownloading },
        { "model downloading, cloud available", with([](Snapshot &s) {
             // The cloud engine changes the sentence alone; the model still counts as missing.
             s.model = ModelState::preparing();
             s.cloudAvailable = true;
         }),
            { Requirement::transcriptionModel },
            kDownloading + u" Or pick a cloud engine under Transcript instead."_s },
        { "model failed", with([](Snapshot &s) { s.model = ModelState::failed(u"network lost"_s); }),
            { Requirement::transcriptionModel },
            u"On-device transcription could not be prepared. Retry, or explore the example meanwhile."_s },
        { "model failed, other message", with([](Snapshot &s) { s.model = ModelState::failed(u""_s); }),
            { Requirement::transcriptionModel },
            u"On-device transcription could not be prepared. Retry, or explore the example meanwhile."_s },
        { "affirmation", with([](Snapshot &s) { s.affirmed = false; }), { Requirement::affirmation },
            u"Confirm you understand your responsibility to participants."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missing(c.snapshot), c.missing);
        EXPECT_EQ(startBlockedReason(c.snapshot), c.reason);
    }
}

TEST(RecordingReadiness, theProbeVerdictIsAdvisoryAndTheModelAloneCountsAsPreparedForACall)
{
    for (const CaptureProbe::Verdict verdict : { CaptureProbe::Verdict::silent, CaptureProbe::Verdict::micOnly }) {
        Snapshot snapshot = ready();
        // With one requirement unmet, the comparisons below run on a non-empty list and a real
        // sentence instead of two empty results.
        snapshot.affirmed = false;
        const Snapshot withVerdict = [&] {
            Snapshot copy = snapshot;
            copy.probeVerdict = verdict;
            return copy;
        }();
        EXPECT_EQ(missing(withVerdict), missing(snapshot));
        EXPECT_EQ(startBlockedReason(withVerdict), startBlockedReason(snapshot));
        EXPECT_NE(withVerdict, snapshot) << "every field takes part in equality";
    }

    Snapshot onlyModel = ready();
    // A model still downloading is listed by missing(), yet it does not stop preparedForCall(); a
    // missing affirmation does, as the last check of the three shows.
    onlyModel.model = ModelState::preparing();
    EXPECT_TRUE(preparedForCall(onlyModel));
    EXPECT_TRUE(preparedForCall(ready()));
    onlyModel.affirmed = false;
    EXPECT_FALSE(preparedForCall(onlyModel));

    // The message takes part in equality, although the reason shown for a failed model is the same
    // whatever the message.
    EXPECT_EQ(ModelState::failed(u"a"_s), ModelState::failed(u"a"_s));
    EXPECT_NE(ModelState::failed(u"a"_s), ModelState::failed(u"b"_s));
}

} // namespace VELMORA_UNITY_ID
