/*
 * Checks the pure rules behind the sidebar footer: which status chip a recording phase gets, which
 * account control is offered, and the help texts around them. The tests pass plain values and
 * compare exact results, so neither a recording nor an account is involved.
 */
#include "Presentation/SidebarFooterRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace SidebarFooterRules;
using Phase = RecordingFacade::Phase;

namespace {

TEST(SidebarFooterRulesTest, theChipShowsOnlyWhileTheRecordingChangesStateIsPausedOrInTrouble)
{
    const struct
    {
        Phase phase;
        // An empty optional means no chip, as for idle and for a recording that runs normally.
        std::optional<StatusChip> chip;
    } cases[] = {
        { Phase::idle, std::nullopt },
        { Phase::recording, std::nullopt },
        { Phase::starting, StatusChip { u"Starting…"_s, ChipTone::caution } },
        { Phase::paused, StatusChip { u"Paused"_s, ChipTone::caution } },
        { Phase::stopping, StatusChip { u"Stopping…"_s, ChipTone::caution } },
        { Phase::failed, StatusChip { u"Needs attention"_s, ChipTone::danger } },
    };
    for (const auto &test : cases)
        EXPECT_EQ(statusChip(test.phase), test.chip) << int(test.phase);
}

TEST(SidebarFooterRulesTest, theOverrideOrTheBackendDecidesWhetherAnAccountControlIsOffered)
{
    const struct
    {
        // Unset, the backend flag decides, and being signed in without a backend still offers
        // nothing. Once set, it wins both ways: false hides the menu of a signed-in user, and true
        // offers sign-in without a backend.
        std::optional<bool> override;
        bool backend;
        bool signedIn;
        AccountControl control;
    } cases[] = {
        { std::nullopt, false, false, AccountControl::none },
        { std::nullopt, false, true, AccountControl::none },
        { std::nullopt, true, false, AccountControl::signIn },
        { std::nullopt, true, true, AccountControl::accountMenu },
        { false, true, true, AccountControl::none },
        { true, false, false, AccountControl::signIn },
    };
    for (const auto &test : cases)
        EXPECT_EQ(accountControl(test.override, test.backend, test.signedIn), test.control);
}

TEST(SidebarFooterRulesTest, helpTextsAndLabelsFollowTheCallAndTheKnownAddress)
{
    EXPECT_EQ(signInHelp(false), u"Sign in to your account."_s);
    EXPECT_EQ(signInHelp(true), u"Sign in to your account. Your call keeps recording — signing in never stops it."_s);
    EXPECT_EQ(accountAccessibleName(u"ana@example.com"_s), u"Account: ana@example.com"_s);
    // An unknown address arrives as an empty string, and the name, help and menu title have a
    // fallback wording each instead of a blank.
    EXPECT_EQ(accountAccessibleName(QString()), u"Account: signed in"_s);
    EXPECT_EQ(accountHelp(u"ana@example.com"_s), u"ana@example.com"_s);
    EXPECT_EQ(accountHelp(QString()), u"Account"_s);
    EXPECT_EQ(accountMenuTitle(QString()), u"Signed in"_s);
    EXPECT_EQ(settingsHelp(), u"Settings (Ctrl+,)"_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
