/*
 * Builds the General page's captions, labels and picker rows from their arguments alone, keeping
 * no state between calls. GeneralSettingsFacade passes in what it reads from the store, such as
 * the sign-in state, the call counts and the role id, and shows the returned text. Roles cross
 * between the store's optional id and the picker's plain string, where an empty string stands for
 * no role. Functions that list choices share their labels with the functions that name a single
 * value, so a selected value reads the same as its row.
 */
#include "Presentation/GeneralSettingsRules.h"

#include "AI/RoleSkillMatrix.h"
#include "Models/DesignSystem/ReadingTextScale.h"
#include "Platform/PlatformWording.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace generalsettingsrules {

// "s" unless the count is exactly 1 (so 0 takes the plural).
QString generalPlural(int count)
{
    return count == 1 ? QString() : u"s"_s;
}

// Shared by roleChoices and selectedRoleLabel; separate literals could let the picker's label
// drift away from its row.
const QString writeOwnRoleText = u"Write my own\u2026"_s;
const QString noRoleText = u"Not set"_s;

} // namespace generalsettingsrules

using namespace generalsettingsrules;

QString GeneralSettingsRules::appearanceCaption()
{
    return u"Auto follows "_s + PlatformWording::yourComputer() + u"'s appearance; Light and Dark override it."_s;
}

QString GeneralSettingsRules::setupGuideCaption()
{
    return u"Show me around walks the real workspace with the example call replaying inside it. Audio setup opens the "
           u"permission rows and the six-second capture test beside Start recording. Nothing else is reset."_s;
}

QString GeneralSettingsRules::roleCaption()
{
    return u"Your role shapes how ridav uzivu and answers are written — a PM's summary differs from a founder's. Unset "
           u"is fine. Pick one, or write your own. Also switchable from the chip in the Copilot column. Answers you "
           u"already have are not rewritten."_s;
}

QString GeneralSettingsRules::duringCallsCaption()
{
    return u"Brindove can show a silent recording prompt when a call starts, and notice when a recording has gone "
           u"quiet."_s;
}

QString GeneralSettingsRules::backgroundCaption()
{
    return u"A silent banner when a new blind spot lands and Brindove is behind another window — text, never a sound."_s;
}

QString GeneralSettingsRules::remindersCaption(bool hasCalendarScope)
{
    return hasCalendarScope
        ? u"Reminders fire ahead of calendar meetings."_s
        : u"Reminders need Google Calendar access — enable Calendar and reconnect in Connected Apps."_s;
}

// The rows keep the order of AppAppearance::allCases, and each carries the enum value that
// setAppearance takes.
QList<GeneralSettingsRules::Choice<AppAppearance::Value>> GeneralSettingsRules::themeChoices()
{
    QList<Choice<AppAppearance::Value>> choices;
    for (const AppAppearance appearance : AppAppearance::allCases())
        choices.append({ themeLabel(appearance), appearance.value });
    return choices;
}

QString GeneralSettingsRules::themeLabel(AppAppearance appearance)
{
    switch (appearance.value) {
    case AppAppearance::automatic:
        return u"Auto (sunrise / sunset)"_s;
    case AppAppearance::light:
        return u"Light"_s;
    case AppAppearance::dark:
        // Leaves the switch for the return below it, so a value outside the three cases also reads
        // "Dark". With no default branch, compilers can warn when a new enumerator is not handled.
        break;
    }
    return u"Dark"_s;
}

QList<GeneralSettingsRules::Choice<double>> GeneralSettingsRules::readingScaleChoices()
{
    QList<Choice<double>> choices;
    // Labels come from ReadingTextScale here and in readingScaleLabel, so a step has one wording
    // in both.
    for (const double step : ReadingTextScale::steps())
        choices.append({ ReadingTextScale::label(step), step });
    return choices;
}

QString GeneralSettingsRules::readingScaleLabel(double scale)
{
    return ReadingTextScale::label(scale);
}

// Puts "Not set" first and the own role last, with a separator row on either side of the
// catalogue. Two positions give six rows: not set, separator, the two positions, separator, own
// role.
QList<GeneralSettingsRules::Choice<QString>> GeneralSettingsRules::roleChoices(const QList<RolePosition> &positions)
{
    // A separator's value is empty, just like that of "Not set", so only the third member tells
    // the two apart.
    QList<Choice<QString>> choices { { noRoleText, QString() }, { QString(), QString(), true } };
    for (const RolePosition &position : positions)
        choices.append({ position.label, position.id });
    choices.append({ QString(), QString(), true });
    choices.append({ writeOwnRoleText, RoleSkillMatrix::customRoleID() });
    return choices;
}

QString GeneralSettingsRules::selectedRoleLabel(
    const std::optional<QString> &roleID, const QList<RolePosition> &positions)
{
    if (!roleID)
        return noRoleText;
    // Tested before the search because the own role is a row added by roleChoices and not taken
    // from the positions.
    if (*roleID == RoleSkillMatrix::customRoleID())
        return writeOwnRoleText;
    const auto found = std::find_if(
        positions.begin(), positions.end(), [&](const RolePosition &position) { return position.id == *roleID; });
    // An id that the catalogue does not hold reads as "Not set", although roleSelection still
    // passes that id on unchanged.
    return found == positions.end() ? noRoleText : found->label;
}

bool GeneralSettingsRules::showsCustomRoleField(const std::optional<QString> &roleID)
{
    // An empty optional never equals a string, so no role gives false without a test of its own.
    return roleID == RoleSkillMatrix::customRoleID();
}

// Pairs with roleFromSelection: no role becomes an empty string and turns back into no role, while
// any other id passes both ways unchanged.
QString GeneralSettingsRules::roleSelection(const std::optional<QString> &roleID)
{
    return roleID.value_or(QString());
}

std::optional<QString> GeneralSettingsRules::roleFromSelection(const QString &selection)
{
    if (selection.isEmpty())
        return std::nullopt;
    return selection;
}

QList<GeneralSettingsRules::Choice<int>> GeneralSettingsRules::reminderLeadChoices()
{
    QList<Choice<int>> choices;
    // The facade's m_reminderMinutes starts at 5, which is one of these rows.
    for (const int minutes : { 1, 5, 10, 15, 30 })
        choices.append({ reminderLeadLabel(minutes), minutes });
    return choices;
}

QString GeneralSettingsRules::reminderLeadLabel(int minutes)
{
    return QString::number(minutes) + u" min before"_s;
}

// Tells users what leaves their computer, so a change to what the upload sends needs a matching
// change here.
QString GeneralSettingsRules::syncCaption(bool signedIn, int pastCallCount, const QString &siteAddress)
{
    // Everything the upload sends (MeetingSync's body), and what it never does.
    const QString carried = u" — the title, goal and start time, the transcript text, the rolling digest, the "
                            u"blind-spot cards with their quotes and the connected-app sources they rest on, and the "
                            u"names and sizes of the call's context files. Audio, the contents of context files and "
                            u"your keys never leave "_s
        + PlatformWording::thisComputer() + u"."_s;
    // Signed out, the past-call count is ignored, since sync cannot be turned on.
    if (!signedIn)
        return u"Sign in to sync meetings. Finished meetings then upload to your account, where you can read them at "_s
            + siteAddress + carried;
    QString caption = u"Off by default."_s;
    // The sentence is left out at 0. With 3 it begins "The 3 past calls on", followed by the
    // platform's wording for the computer.
    if (pastCallCount >= 1)
        caption += u" The "_s + QString::number(pastCallCount) + u" past call"_s + generalPlural(pastCallCount)
            + u" on "_s + PlatformWording::thisComputer()
            + u" stay here — turning this on asks before uploading them."_s;
    caption += u" When on, "_s;
    // The carried text opens with its own dash and closes with a full stop, so it follows the
    // address directly and nothing may be added after it.
    caption += u"finished meetings upload to your account so you can read them at "_s + siteAddress + carried;
    return caption;
}

QString GeneralSettingsRules::syncToggleHelp(bool signedIn)
{
    return signedIn ? u"Upload finished meetings to your account"_s : u"Sign in to sync meetings to your account"_s;
}

// No upload yet and an upload of nothing both give an empty line. A count of 1 gives "Uploaded 1
// past meeting." and 2 gives "Uploaded 2 past meetings."
QString GeneralSettingsRules::uploadResultLine(std::optional<int> uploaded)
{
    if (!uploaded || *uploaded <= 0)
        return QString();
    return u"Uploaded "_s + QString::number(*uploaded) + u" past meeting"_s + generalPlural(*uploaded) + u"."_s;
}

// Shows only the host, dropping the scheme, port and path. A bare host name without a scheme is
// parsed by QUrl as a path and has no host, so the trimmed text is returned instead, as it is for
// empty input.
QString GeneralSettingsRules::siteAddressShown(const QString &siteURL)
{
    const QString trimmed = siteURL.trimmed();
    const QUrl url(trimmed);
    if (url.isValid() && !url.host().isEmpty())
        return url.host();
    return trimmed;
}

// Takes the count held in pendingBacklogPrompt, which is above 0 while a prompt is pending: 1
// gives "Also upload 1 past call?" and 5 gives "Also upload 5 past calls?".
QString GeneralSettingsRules::backlogPromptTitle(int count)
{
    return u"Also upload "_s + QString::number(count) + u" past call"_s + generalPlural(count) + u"?"_s;
}

QString GeneralSettingsRules::roleWriteTitle()
{
    return u"What's your role?"_s;
}

QString GeneralSettingsRules::roleWriteCaption()
{
    return u"In your own words. It tunes what the assistant looks for on your calls."_s;
}

QString GeneralSettingsRules::roleWritePlaceholder()
{
    return u"e.g. Founder doing sales and support"_s;
}

} // namespace velmora
