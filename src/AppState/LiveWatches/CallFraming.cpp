// The call's framing as the watches read it: the recording type with the counterpart line, the
// switch summary of the automatic watches, and the restart of the framing loops at a resume.

#include "LiveWatches.h"

#include "AppState/AppStateAssistantState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/Config.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

QString LiveWatches::effectiveRecordingContextLabel() const
{
    const AppStateAssistantState &assistant = m_context.assistant;
    return assistant.recordingContextSelection.value().resolvedLabel(assistant.detectedRecordingContext.value());
}

std::optional<QString> LiveWatches::counterpartRolesLine() const
{
    QStringList roles;
    for (const QString &role : m_context.assistant.counterpartRoles.value())
        if (const QString trimmed = text::trimmed(role); !trimmed.isEmpty())
            roles.append(trimmed);
    if (roles.isEmpty())
        return std::nullopt;
    return u"Others on this call, by position: "_s + roles.join(u", "_s)
        + u". Read the call from the user's side: their own position is stated"_s
        + u" separately, and these are the people across the table."_s;
}

QString LiveWatches::effectiveRecordingContextGuidance() const
{
    const AppStateAssistantState &assistant = m_context.assistant;
    const QString guidance
        = assistant.recordingContextSelection.value().promptGuidance(assistant.detectedRecordingContext.value());
    const std::optional<QString> roles = counterpartRolesLine();
    if (!roles)
        return guidance;
    return guidance.isEmpty() ? *roles : guidance + u"\n"_s + *roles;
}

bool LiveWatches::automaticCopilotEnabled() const
{
    const UserDefaults &defaults = m_context.defaults;
    if (Config::brainstormEnabled(defaults) || Config::factCheckDuringCallsEnabled(defaults)
        || Config::rhetoricDuringCallsEnabled(defaults))
        return true;
    const AppStateAssistantState &assistant = m_context.assistant;
    const std::optional<RecordingContextKind> kind
        = assistant.recordingContextSelection.value().resolvedKind(assistant.detectedRecordingContext.value());
    return kind == RecordingContextKind::meeting
        && (Config::agendaCheckerEnabled(defaults) || Config::facilitationDuringCallsEnabled(defaults));
}

void LiveWatches::resumeFramingLoops()
{
    if (!isRecording())
        return;
    // A pause ends each loop at its next look. A loop that ended starts again where it still has
    // work: the goal and the title while the call has none, the digest over what it folded. A
    // loop that has not looked since the pause carries on by itself.
    const auto ended = [](const std::optional<AnyTaskHandle> &task) { return !task || task->isFinished(); };
    if (ended(m_goalSuggestTask) && text::trimmed(m_context.callGoal.value()).isEmpty())
        startGoalSuggestion();
    if (ended(m_titleSuggestTask) && text::trimmed(m_context.meetingTitle.value()).isEmpty()
        && !m_context.suggestedMeetingTitle.value())
        startTitleSuggestion();
    if (ended(m_context.digestTask))
        spawnDigestLoop();
}

} // namespace velmora::appstate
