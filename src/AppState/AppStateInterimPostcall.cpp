// Least bodies of what the post-call passes and the answers read of the call, until their owners'
// code lands: the call's goal and theme, and the transcript as prompt text.

#include "AppStateAssistantState.h"

#include "AppState/StoreRules/TranscriptRules.h"

#include "Models/GoalSuggestion.h"
#include "Models/TranscriptEntry.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString AppStateAssistantState::effectiveCallGoal() const
{
    return GoalSuggestion::resolveEffective(callGoal.value(), meetingTitle.value(), suggestedGoal.value());
}

CallTheme AppStateAssistantState::activeCallTheme(const QList<TranscriptEntry> &transcript) const
{
    if (const auto pinned = callThemeOverride.value())
        return *pinned;
    QStringList texts;
    for (const TranscriptEntry &entry : transcript)
        texts.append(entry.text());
    return CallTheme::infer(effectiveCallGoal(), texts.join(u' '), std::nullopt);
}

QString appstate::formatEntriesForPrompt(const QList<TranscriptEntry> &entries)
{
    QStringList lines;
    for (const TranscriptEntry &entry : entries) {
        const QString role = entry.transcriptionEngine() == TranscriptionEngine::local ? u"Unidentified speaker"_s
            : entry.source() == TranscriptSource::mic                                  ? u"You"_s
                                                                                       : u"Other speaker"_s;
        QString line = u"["_s + entry.timestamp().toLocalTime().toString(u"HH:mm:ss"_s) + u"]["_s + role + u"]"_s;
        if (entry.speaker() && !entry.speaker()->isEmpty())
            line += u" "_s + *entry.speaker() + u":"_s;
        lines.append(line + u" "_s + entry.text());
    }
    return lines.join(u'\n');
}

} // namespace velmora
