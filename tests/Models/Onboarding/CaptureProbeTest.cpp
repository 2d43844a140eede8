/*
 * Checks the capture test's three steps: a raw level is scaled to the range 0 to 1, peaks and
 * signal counts become a verdict, and the verdict with both permissions becomes a sentence and a
 * weight. Diagnosis and weight take the same arguments and must agree, so one table checks both.
 */
#include "Models/Onboarding/CaptureProbe.h"

#include <gtest/gtest.h>

#include <limits>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::CaptureProbe;
using namespace Qt::StringLiterals;

TEST(CaptureProbe, diagnosisAndWeightFollowTheVerdictAndBothPermissions)
{
    struct Case
    {
        // No value stands for a test without a verdict, which gives neither a sentence nor a
        // weight whatever the permissions are.
        std::optional<Verdict> verdict;
        bool mic;
        bool screen;
        std::optional<QString> sentence;
        std::optional<Weight> weight;
    };
    const QString needsScreen = u"System audio needs Screen Recording — grant it above, then run the test again"_s;
    const QString needsMic = u"Your voice needs Microphone access — grant it above, then run the test again"_s;
    // A missing permission matters only for the source that was not heard. With the microphone
    // alone heard, the screen permission decides between "nothing was playing" and asking for
    // access, and the microphone permission is ignored. A pass ignores both, since sound that
    // arrived needs no further grant.
    const Case cases[] = {
        { std::nullopt, true, true, std::nullopt, std::nullopt },
        { std::nullopt, false, false, std::nullopt, std::nullopt },
        { Verdict::pass, true, true, u"Both sources heard"_s, Weight::good },
        { Verdict::pass, false, false, u"Both sources heard"_s, Weight::good },
        { Verdict::micOnly, false, true,
            u"Nothing was playing — expected if you are not in a call. Play any audio and run again."_s,
            Weight::noSignal },
        { Verdict::micOnly, true, false, needsScreen, Weight::needsPermission },
        { Verdict::systemOnly, true, false, u"Nothing was said — say something out loud and run again."_s,
            Weight::noSignal },
        { Verdict::systemOnly, false, true, needsMic, Weight::needsPermission },
        { Verdict::silent, true, true, u"Nothing heard — say something out loud AND play any audio, then run again."_s,
            Weight::noSignal },
        { Verdict::silent, false, true,
            u"Your voice needs Microphone access — grant it above; play any audio to test system sound"_s,
            Weight::needsPermission },
        { Verdict::silent, true, false,
            u"System audio needs Screen Recording — grant it above; say something to test your mic"_s,
            Weight::needsPermission },
        { Verdict::silent, false, false,
            u"Neither permission is granted yet — enable both above, then run the test again"_s,
            Weight::needsPermission },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "verdict " << (c.verdict ? int(*c.verdict) : -1) << " mic " << c.mic
                                        << " screen " << c.screen);
        EXPECT_EQ(diagnosis(c.verdict, c.mic, c.screen), c.sentence);
        EXPECT_EQ(weight(c.verdict, c.mic, c.screen), c.weight);
    }
}

TEST(CaptureProbe, verdictNeedsFourMicrophoneSignalBlocksButOnlyTheSystemPeak)
{
    struct Case
    {
        double micPeak;
        int micSignal;
        double systemPeak;
        Verdict verdict;
    };
    // The peak threshold of 0.06 is inclusive for both sources. The microphone also needs four
    // signal blocks: with three, a peak of 0.06 doesn't count and the verdict falls to the system
    // side.
    const Case cases[] = {
        { 0.5, 1, 0.0, Verdict::silent }, // one loud block is not a voice
        { 0.06, 4, 0.059, Verdict::micOnly },
        { 0.06, 3, 0.06, Verdict::systemOnly },
        { 0.2, 9, 0.3, Verdict::pass },
        { 0.0, 0, 0.0, Verdict::silent },
    };
    for (const Case &c : cases)
        EXPECT_EQ(verdict(c.micPeak, c.micSignal, c.systemPeak), c.verdict) << c.micPeak << " " << c.micSignal;
}

TEST(CaptureProbe, levelScalesRawRMSAndClampsAnythingOutOfRange)
{
    EXPECT_EQ(level(0.2f), 1.0);
    // An input of 0.01 gives 0.065, a factor of 6.5; at that factor 0.2 would be 1.3 and is cut to
    // 1. The level must also reach the threshold, so raising the threshold above 0.065 fails the
    // next check.
    EXPECT_FLOAT_EQ(float(level(0.01f)), 0.065f);
    EXPECT_GE(level(0.01f), kLevelThreshold);
    EXPECT_EQ(level(-0.1f), 0.0);
    // NaN needs care because comparisons with it are false, and std::clamp would hand it back
    // unchanged.
    EXPECT_EQ(level(std::numeric_limits<float>::quiet_NaN()), 0.0);
    EXPECT_EQ(level(std::numeric_limits<float>::infinity()), 1.0);
}

} // namespace VELMORA_UNITY_ID
