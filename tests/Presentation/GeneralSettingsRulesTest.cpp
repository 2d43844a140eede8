/*
 * Checks the texts and choices the general settings page shows, by calling the rule functions with
 * plain values and comparing whole strings or lists. The tests share no state, and the one common
 * input is the small role catalogue built by twoRoles(). Because the strings are compared in full,
 * a wording change in the rules has to be made here too.
 */
#include "Presentation/GeneralSettingsRules.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace Rules = GeneralSettingsRules;

// The order matters: the picker is expected to list the roles as the catalogue gives them, pm
// before founder.
QList<RolePosition> twoRoles()
{
    RolePosition pm;
    pm.id = u"pm"_s;
    pm.label = u"Product manager"_s;
    RolePosition founder;
    founder.id = u"founder"_s;
    founder.label = u"Founder"_s;
    return { pm, founder };
}

TEST(GeneralSettingsRules, pickersShowTheirOptionTextsAndOffListValuesAsTheirOwnLabel)
{
    QStringList themes;
    for (const auto &choice : Rules::themeChoices())
        themes << choice.text;
    EXPECT_EQ(themes, (QStringList { u"Auto (sunrise / sunset)"_s, u"Light"_s, u"Dark"_s }));

    QStringList scales;
    for (const auto &choice : Rules::readingScaleChoices())
        scales << choice.text;
    EXPECT_EQ(scales, (QStringList { u"85%"_s, u"100%"_s, u"115%"_s, u"130%"_s, u"145%"_s, u"160%"_s }));
    // 120% is not an offered step, since the list goes from 115% to 130%. The label therefore has
    // to be worked out from the value, 1.2 to 120%, and not looked up among the choices.
    EXPECT_EQ(Rules::readingScaleLabel(1.2), u"120%"_s);

    QList<int> leads;
    for (const auto &choice : Rules::reminderLeadChoices()) {
        leads << choice.value;
        // Picker rows and the standalone label must agree, so a value reads the same in the open
        // list and in the closed control.
        EXPECT_EQ(choice.text, Rules::reminderLeadLabel(choice.value));
    }
    EXPECT_EQ(leads, (QList<int> { 1, 5, 10, 15, 30 }));
    EXPECT_EQ(Rules::reminderLeadLabel(1), u"1 min before"_s);
    // 45 minutes is outside the offered list and still gets a proper label, as a stored value
    // might.
    EXPECT_EQ(Rules::reminderLeadLabel(45), u"45 min before"_s);
}

TEST(GeneralSettingsRules, theRolePickerOffersNoRoleTheCatalogueAndTheOwnRoleInGroups)
{
    const QList<Rules::Choice<QString>> choices = Rules::roleChoices(twoRoles());
    // Rows with a third member of true carry neither text nor value and only divide the groups.
    // "Not set" has a null string as its value, while the custom row uses the id "custom".
    const QList<Rules::Choice<QString>> expected {
        { u"Not set"_s, QString() },
        { QString(), QString(), true },
        { u"Product manager"_s, u"pm"_s },
        { u"Founder"_s, u"founder"_s },
        { QString(), QString(), true },
        { u"Write my own…"_s, u"custom"_s },
    };
    EXPECT_EQ(choices, expected);
    // Two roles give six rows, so an empty catalogue gives 6 - 2 = 4: both fixed choices and both
    // dividing rows stay.
    EXPECT_EQ(Rules::roleChoices({}).size(), 4) << "an unreadable catalogue leaves the two fixed choices";

    struct Case
    {
        std::optional<QString> role;
        QString label;
        bool field;
    };
    // The last case holds an id that the catalogue no longer has. It is labelled "Not set" and
    // opens no text field, yet the id itself must survive the round trip below.
    const Case cases[] = {
        { std::nullopt, u"Not set"_s, false },
        { u"custom"_s, u"Write my own…"_s, true },
        { u"founder"_s, u"Founder"_s, false },
        { u"gone-from-catalogue"_s, u"Not set"_s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role.value_or(u"none"_s).toStdString());
        EXPECT_EQ(Rules::selectedRoleLabel(c.role, twoRoles()), c.label);
        EXPECT_EQ(Rules::showsCustomRoleField(c.role), c.field);
        // Turning a role into a picker selection and back must lose nothing. An absent role comes
        // back as nullopt and not as an empty string, and an unknown id comes back unchanged.
        EXPECT_EQ(Rules::roleFromSelection(Rules::roleSelection(c.role)), c.role);
    }
    EXPECT_EQ(Rules::selectedRoleLabel(u"founder"_s, {}), u"Not set"_s);
}

TEST(GeneralSettingsRules, theAccountCaptionNamesPastCallsOnlyWhenSignedInAndThereAreSome)
{
    // Each part of what the upload sends is named.
    const QString carried = u" — the title, goal and start time, the transcript text, the rolling digest, the "
                            u"blind-spot cards with their quotes and the connected-app sources they rest on, and the "
                            u"names and sizes of the call's context files. Audio, the contents of context files and "
                            u"your keys never leave this computer."_s;
    const QString when = u" When on, finished meetings upload to your account so you can read them at brindove.app"_s;
    // With no past calls the middle sentence drops out completely instead of mentioning zero.
    EXPECT_EQ(Rules::syncCaption(true, 0, u"brindove.app"_s), u"Off by default."_s + when + carried);
    EXPECT_EQ(Rules::syncCaption(true, 1, u"brindove.app"_s),
        u"Off by default. The 1 past call on this computer stay here — turning this on asks before uploading them."_s
            + when + carried);
    EXPECT_EQ(Rules::syncCaption(true, 3, u"brindove.app"_s),
        u"Off by default. The 3 past calls on this computer stay here — turning this on asks before uploading them."_s
            + when + carried);

    // The count is 3 on purpose: signed out, the caption must leave the past calls out even though
    // there are some.
    const QString signedOut = Rules::syncCaption(false, 3, u"brindove.app"_s);
    EXPECT_TRUE(signedOut.startsWith(u"Sign in"_s));
    EXPECT_TRUE(signedOut.endsWith(carried));
    EXPECT_TRUE(signedOut.contains(u"brindove.app"_s));
    EXPECT_FALSE(signedOut.contains(u"Off by default."_s));
    // The singular "past call" is also part of "past calls", so this one check rules out both
    // forms.
    EXPECT_FALSE(signedOut.contains(u"past call"_s));

    EXPECT_EQ(Rules::syncToggleHelp(true), u"Upload finished meetings to your account"_s);
    EXPECT_EQ(Rules::syncToggleHelp(false), u"Sign in to sync meetings to your account"_s);
    // Surrounding spaces, the scheme and the trailing slash are all dropped, which leaves the bare
    // host.
    EXPECT_EQ(Rules::siteAddressShown(u" https://brindove.app/ "_s), u"brindove.app"_s);
}

TEST(GeneralSettingsRules, countedTextsTakeThePluralUnlessTheCountIsExactlyOne)
{
    EXPECT_EQ(Rules::uploadResultLine(std::nullopt), QString());
    EXPECT_EQ(Rules::uploadResultLine(0), QString()) << "nothing uploaded shows no line";
    EXPECT_EQ(Rules::uploadResultLine(1), u"Uploaded 1 past meeting."_s);
    EXPECT_EQ(Rules::uploadResultLine(4), u"Uploaded 4 past meetings."_s);

    EXPECT_EQ(Rules::backlogPromptTitle(1), u"Also upload 1 past call?"_s);
    EXPECT_EQ(Rules::backlogPromptTitle(3), u"Also upload 3 past calls?"_s);
    // Zero takes the plural here and still yields a title, unlike uploadResultLine(), which
    // returns an empty string for zero.
    EXPECT_EQ(Rules::backlogPromptTitle(0), u"Also upload 0 past calls?"_s);
}

TEST(GeneralSettingsRules, theRemindersCaptionFollowsTheCalendarGrant)
{
    EXPECT_EQ(Rules::remindersCaption(true), u"Reminders fire ahead of calendar meetings."_s);
    EXPECT_EQ(Rules::remindersCaption(false),
        u"Reminders need Google Calendar access — enable Calendar and reconnect in Connected Apps."_s);
    EXPECT_EQ(Rules::appearanceCaption(), u"Auto follows your computer's appearance; Light and Dark override it."_s);
}

} // namespace

} // namespace VELMORA_UNITY_ID
