// What the post-call passes and the answers read of the call: its goal and theme, and the
// transcript as prompt text.

#include "AppStateAssistantState.h"

#include "AppState/StoreRules/TranscriptRules.h"

#include "Models/GoalSuggestion.h"
#include "Models/TranscriptEntry.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Resolves one goal from three sources: the goal set for the call, the meeting title and the
// suggested goal. Theme inference uses this result too, so a change in any of the three can alter
// the theme.
QString AppStateAssistantState::effectiveCallGoal() const
{
    return GoalSuggestion::resolveEffective(callGoal.value(), meetingTitle.value(), suggestedGoal.value());
}

namespace {

// The transcript text the watches read ("[side] text", one a line).
QString themeTranscriptText(const QList<TranscriptEntry> &transcript)
{
    QStringList lines;
    lines.reserve(transcript.size());
    for (const TranscriptEntry &entry : transcript)
        lines.append(u"["_s + entry.source().rawValue() + u"] "_s + entry.text());
    return lines.join(u'\n');
}

} // namespace

// A pinned theme wins and leaves the held inference untouched. Otherwise the last inferred theme
// is given to the new inference, but only while the goal is the same: after goal A gave theme X,
// the next call with A passes X, and a call with goal B starts without one. The method is const
// yet updates the held pair.
CallTheme AppStateAssistantState::activeCallTheme(const QList<TranscriptEntry> &transcript) const
{
    if (const auto pinned = callThemeOverride.value())
        return *pinned;
    const QString goal = effectiveCallGoal();
    std::optional<CallTheme> holding;
    if (heldCallThemeInference && heldCallThemeInference->first == goal)
        holding = heldCallThemeInference->second;
    const CallTheme theme = CallTheme::infer(goal, themeTranscriptText(transcript), holding);
    heldCallThemeInference = std::pair(goal, theme);
    return theme;
}

// A pinned theme was not inferred, so it has no signals to show. Otherwise this infers the theme
// first, which also refreshes the held one, and picks that theme's signals.
QStringList AppStateAssistantState::activeCallThemeSignals(const QList<TranscriptEntry> &transcript) const
{
    if (callThemeOverride.value())
        return {};
    const CallTheme theme = activeCallTheme(transcript);
    return CallTheme::signals(effectiveCallGoal(), themeTranscriptText(transcript)).value(theme);
}

// Writes one line per entry, such as [14:03:07][Other speaker] Speaker 2: Hello, with the time in
// the machine's local zone. No entries give an empty string.
QString appstate::formatEntriesForPrompt(const QList<TranscriptEntry> &entries)
{
    QStringList lines;
    for (const TranscriptEntry &entry : entries) {
        // The engine is tested before the source, so a line from the local engine is unidentified
        // even when it came from the microphone.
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
