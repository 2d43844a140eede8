/*
 * Checks which separation states carry a note for after the call and the exact wording of each,
 * then that the naming-gap cases work as set members. The table pairs each of the four states that
 * have a note with its own ending, and the loop joins that to one shared opening.
 */
#include "Models/FarSideSeparation.h"
#include "Models/MicrophoneNamingGap.h"

#include <QSet>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(FarSideSeparation, onlyTheFourUnseparatedCasesHaveANoteWithTheSharedOpening)
{
    const QString opening
        = u"Everyone on the far side was recorded as one speaker \u2014 what this computer played is a single channel. "_s;
    const QList<FarSideSeparation> cases = FarSideSeparation::allCases();
    ASSERT_EQ(cases.size(), 6);
    EXPECT_EQ(cases.first(), FarSideSeparation::noFarSideLines);
    EXPECT_EQ(cases.last(), FarSideSeparation::needsOwnKey);
    // The enumerator is wrapped in the class first, because methods can't be called on it
    // directly.
    EXPECT_FALSE(FarSideSeparation(FarSideSeparation::noFarSideLines).postCallNote());
    EXPECT_FALSE(FarSideSeparation(FarSideSeparation::speakersNamed).postCallNote());

    const struct
    {
        FarSideSeparation::Value value;
        const char16_t *ending;
    } notes[] = {
        { FarSideSeparation::labelAvailable, u"Label speakers tells them apart." },
        { FarSideSeparation::audioReleased, u"The audio that would tell them apart is no longer held." },
        { FarSideSeparation::needsSignIn, u"Sign in and Brindove can tell them apart after a call." },
        { FarSideSeparation::needsOwnKey,
            u"Post-call speaker labels in Settings tell them apart, with your own AssemblyAI key." },
    };
    for (const auto &n : notes) {
        const auto note = FarSideSeparation(n.value).postCallNote();
        // The fatal form is needed here: the next lines dereference the note.
        ASSERT_TRUE(note) << int(n.value);
        EXPECT_EQ(*note, opening + QString::fromUtf16(n.ending)) << int(n.value);
        // The one dash is in the opening, so no ending may bring a second. The double-space check
        // guards the joint, where the opening already ends in a space.
        EXPECT_EQ(note->count(u'\u2014'), 1);
        EXPECT_FALSE(note->contains(u"  "_s));
    }
}

TEST(MicrophoneNamingGap, twoDistinctHashableCases)
{
    const QSet<MicrophoneNamingGap> gaps { MicrophoneNamingGap::farSideAudible, MicrophoneNamingGap::farSideUnwitnessed,
        MicrophoneNamingGap::farSideAudible };
    EXPECT_EQ(gaps.size(), 2);
    EXPECT_EQ(MicrophoneNamingGap::allCases().size(), 2);
}

} // namespace VELMORA_UNITY_ID
