/*
 * Composes the fixed and counted texts for pane headers, the Copilot edge tab and screen headers,
 * from the arguments alone.
 */
#include "PaneHeaderText.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString PaneHeaderText::shownTitle(const QString &title)
{
    // Follows Unicode rules rather than the user's locale, and can lengthen the text: "ß" becomes
    // "SS".
    return title.toUpper();
}

QString PaneHeaderText::collapseToolTip(const QString &title, const std::optional<QString> &shortcut)
{
    // Starts from the accessible name so the two wordings stay alike: "Notes" with "Ctrl+1" gives
    // "Hide Notes (Ctrl+1)".
    QString tip = collapseAccessibleName(title);
    if (shortcut)
        tip += u" ("_s + *shortcut + u")"_s;
    return tip;
}

QString PaneHeaderText::collapseAccessibleName(const QString &title)
{
    return u"Hide "_s + title;
}

QString PaneHeaderText::answerCount(int count)
{
    if (count < 1)
        return {};
    if (count == 1)
        return u"1 answer"_s;
    return QString::number(count) + u" answers"_s;
}

QString CopilotEdgeTabText::toolTip()
{
    return u"Show the Copilot column (Ctrl+\\)"_s;
}

QString CopilotEdgeTabText::accessibleName(int unseen)
{
    if (unseen < 1)
        return u"Show the Copilot column"_s;
    return u"Show the Copilot column, "_s + QString::number(unseen) + u" unseen ridav uzivu"_s;
}

QString CopilotEdgeTabText::badge(int unseen)
{
    // Shares its threshold with accessibleName(), so the number is shown exactly when it is also
    // announced.
    return unseen < 1 ? QString() : QString::number(unseen);
}

std::optional<ScreenHeaderText::Heading> ScreenHeaderText::heading(AppScreen screen)
{
    // Has no default label, so compilers that check enum switches can point out a screen added
    // without a case. The return after it answers for a value outside the cases.
    switch (screen) {
    case AppScreen::live:
        return std::nullopt;
    case AppScreen::context:
        return Heading { u"Context"_s, u"what the model knows besides the call"_s };
    case AppScreen::apps:
        return Heading { u"Connected apps"_s, u"what can be read, and what can be written back"_s };
    case AppScreen::prepare:
        // The home screen's subtitle is its summary of the day (PreparePresentation::headerLine).
        return Heading { u"Today"_s, QString() };
    }
    return std::nullopt;
}

QString ScreenHeaderText::backTitle()
{
    return u"Back to the call"_s;
}

} // namespace velmora
