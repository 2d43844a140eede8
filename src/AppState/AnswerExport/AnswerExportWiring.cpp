// What the answer exports (AnswerExport/) reach of the rest of the store.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerExport/AnswerExport.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Export/AssistantAnswerTitle.h"
#include "Platform/Text/UnicodeText.h"

namespace velmora {

// Builds the one bundle through which the answer exports reach the store. Areas, the clock, the
// exchanges and the cards are handed over as references, while the connector manager, titles and
// messages go through small functions that look the store up at each call, so a title changed
// later is still picked up. The references and the captured store pointer own nothing, so the
// store must outlive the export area that holds the bundle.
appstate::AnswerExportContext appstate::StoreWiring::answerExportContext(AppState *store)
{
    return appstate::AnswerExportContext {
        .liveAnswer = *store->m_liveAnswer,
        .googleWorkspace = *store->m_googleWorkspace,
        .clock = store->storeClockRef(),
        .history = store->aiHistory,
        .suggestions = store->suggestions,
        .connectorManager = [store] { return store->mcp.data(); },
        .documentTitle =
            [store] {
                return AssistantAnswerTitle::forDialog(
                    store->meetingTitle.value(), store->m_recording->sessionDate().value());
            },
        .promptTitle = [store](const QString &promptID) -> std::optional<QString> {
            // The first prompt with the id decides, in the order built-in, custom, follow-up. A
            // match with a blank title ends the search with none: a custom prompt titled "  "
            // hides a follow-up of the same id.
            for (const QList<QuickPrompt> &prompts : { QuickPrompts::all(), store->m_composer->customPrompts().value(),
                     store->m_liveAnswer->followUpPrompts().value() })
                for (const QuickPrompt &prompt : prompts)
                    if (prompt.id == promptID)
                        return text::isBlank(prompt.title) ? std::nullopt : std::optional<QString>(prompt.title);
            return std::nullopt;
        },
        .saveCall = [store] { store->m_savedCalls->save(false); },
        .showError = [store](const QString &message) { store->lastError = message; },
        .showResult = [store](const QString &result) { store->m_answerActions->showResult(result); },
        .openURL = store->m_dependencies.externalURLOpener,
    };
}

} // namespace velmora
