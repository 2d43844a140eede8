// Least bodies of neighbouring store members the post-call passes call, until their owners'
// code lands: members of the saved-call storage, call context, account and prompt subsystems.

#include "AppState.h"

#include "AppState/StoreRules/TranscriptRules.h"

#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Models/GoalSuggestion.h"
#include "Persistence/SessionStore.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString AppState::effectiveCallGoal() const
{
    return GoalSuggestion::resolveEffective(callGoal.value(), meetingTitle.value(), suggestedGoal.value());
}

CallTheme AppState::activeCallTheme() const
{
    if (const auto pinned = callThemeOverride.value())
        return *pinned;
    QStringList texts;
    for (const TranscriptEntry &entry : transcript.value())
        texts.append(entry.text());
    return CallTheme::infer(effectiveCallGoal(), texts.join(u' '), std::nullopt);
}

QCoro::Task<std::optional<QString>> AppState::kestromAccessToken(TaskContext context, bool forceRefresh)
{
    if (const auto &fetch = m_dependencies.hooks.kestromAccessTokenOverride)
        co_return co_await fetch(context, forceRefresh);
    // Refreshing belongs to the account subsystem.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session || snapshot.session->accessToken.isEmpty())
        co_return std::nullopt;
    co_return std::optional<QString>(snapshot.session->accessToken);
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
