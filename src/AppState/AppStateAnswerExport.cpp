// What the answer exports (AnswerExport/) reach of the rest of the store.

#include "AppState.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Export/AssistantAnswerTitle.h"
#include "Platform/Text/UnicodeText.h"

namespace velmora {

// Gives the answer exports their view of the store: references to the live answer and the
// workspace, taken at once and so required to exist, and lambdas that read titles and the
// connector manager when an export asks. Results are shown through the answer actions component
// and errors through lastError, so exports and actions share the same places on screen.
appstate::AnswerExportContext AppState::answerExportContext()
{
    return appstate::AnswerExportContext {
        .liveAnswer = *m_liveAnswer,
        .googleWorkspace = *m_googleWorkspace,
        .clock = storeClockRef(),
        .history = aiHistory,
        .suggestions = suggestions,
        .connectorManager = [this] { return mcp.data(); },
        .documentTitle
        = [this] { return AssistantAnswerTitle::forDialog(meetingTitle.value(), m_recording->sessionDate().value()); },
        .promptTitle = [this](const QString &promptID) -> std::optional<QString> {
            // Built-in prompts are searched before custom ones and follow-ups, and the first
            // matching ID decides. If that prompt's title is blank the answer is nullopt, even
            // when a later list has the same ID with a title.
            for (const QList<QuickPrompt> &prompts :
                { QuickPrompts::all(), m_composer->customPrompts().value(), m_liveAnswer->followUpPrompts().value() })
                for (const QuickPrompt &prompt : prompts)
                    if (prompt.id == promptID)
                        return text::isBlank(prompt.title) ? std::nullopt : std::optional<QString>(prompt.title);
            return std::nullopt;
        },
        .saveCall = [this] { m_savedCalls->save(false); },
        .showError = [this](const QString &message) { lastError = message; },
        .showResult = [this](const QString &result) { m_answerActions->showResult(result); },
        .openURL = m_dependencies.externalURLOpener,
    };
}

} // namespace velmora
