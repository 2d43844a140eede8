#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AI/PromptPreflight.h"
#include "Models/QuickPrompt.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velmora {

class TranscriptEntry;
class UserDefaults;
struct AppStateAssistantState;
struct AppStateContextState;
struct AssistantFailure;
struct ImportedContextFile;
struct SignalSeenLedger;
struct Suggestion;
namespace StructuredButtonService {
enum class Kind;
}

namespace appstate {

class RecordingSession;
class StoreTestSeam;

// Where a quick prompt of the structured buttons, the decision log and the fact check goes; an
// unset one runs the store's own operation (the tests' stand-ins).
struct PromptRoutes
{
    std::function<void(
        const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt)>
        structuredButton;
    std::function<void(const std::optional<QString> &originatingPrompt)> logDecision;
    std::function<void(const std::optional<QString> &originatingPrompt, bool searchWeb)> factCheck;
};

// What the prompt runs need of the rest of the store.
struct PromptRunsContext
{
    UserDefaults &defaults;
    // The assistant's and the context's state, read-only: the cards, the ledger of unseen ones,
    // Socratic mode, the answer style, the recording's kind, the notes and the call's id.
    const AppStateAssistantState &assistant;
    const AppStateContextState &contextState;
    // Socratic mode allows fewer exchanges while the call records.
    const RecordingSession &recording;
    // What the preflight looks at beside the notes.
    std::function<QList<TranscriptEntry>()> transcript;
    std::function<QList<ImportedContextFile>()> contextFiles;
    std::function<std::optional<QString>()> meetingNotes;
    std::function<QString()> callGoal;
    // A prompt brings the live screen forward, and the chat tab with it (a card only the tab).
    std::function<void()> showLiveScreen;
    std::function<void()> showChat;
    // The cards and the ledger of unseen ones as they change.
    std::function<void(QList<Suggestion>)> setSuggestions;
    std::function<void(SignalSeenLedger)> setSignalLedger;
    // In Socratic mode, the next answer is given plainly.
    std::function<void()> breakOutOfSocratic;
    // A prompt the preflight refused: why, in the call's diagnostics and as the assistant's failure.
    std::function<void(const QString &event, const QVariantMap &fields)> recordDiagnostic;
    std::function<void(const AssistantFailure &failure)> reportFailure;
    // A prompt about to run: the funnel's first AI action, the call's use of AI and the analytics.
    std::function<void(const QString &promptID)> notePromptRun;
    // The store's own routes of the fact check, the decision log and the structured buttons.
    std::function<void(const QString &prompt, bool searchWeb)> runFactCheck;
    std::function<void(const QString &prompt)> runLogDecision;
    std::function<void(const QString &promptID, StructuredButtonService::Kind kind, const QString &prompt)>
        runStructuredButton;
    // The answer run for a prompt, filed under `promptID`, with a card's evidence when there is one.
    std::function<void(const QString &prompt, const std::optional<QString> &skill,
        const std::optional<QString> &promptID, const std::optional<QString> &echo,
        const std::optional<BlindSpotResearchHandoff> &handoff)>
        runAnswer;
};

// Quick prompts and asking about cards: the preflight a prompt is checked against, its adaptation
// to the recording and the answer style and its dispatch by id, Socratic mode's limits, and a
// listed card asked about or dismissed (a dismissed title is not offered again this call).
class PromptRuns final : public StoreArea
{
public:
    explicit PromptRuns(PromptRunsContext context);
    ~PromptRuns();

    // Starts the prompt for the current call; publishes why when it cannot start.
    void runPrompt(const QuickPrompt &prompt);
    // The prompt as the current recording's kind rewrites it (a built-in one; ids stay).
    QuickPrompt promptForCurrentRecording(const QuickPrompt &prompt) const;
    // What the preflight checks a quick prompt against.
    PromptPreflight::Workspace promptPreflightWorkspace() const;

    // Socratic mode asks back at most once while recording and three times otherwise.
    bool socraticWillWithhold() const;
    int socraticRemainingExchanges() const;
    // In Socratic mode, the next answer is given plainly.
    void answerPlainlyNext();

    // Asking about a card that is still listed marks it seen and runs its prompt; one no longer
    // listed changes nothing.
    void askSuggestion(const Suggestion &card);
    // A listed card's title (lower-cased) is not offered again this call; every card with `id`
    // goes and is no longer unseen.
    void dismissSuggestion(const QUuid &id);
    // The newest unseen card asked about, or dismissed (the newest card when none is unseen);
    // false when there is none.
    bool askNextUnreadSignal();
    bool dismissNextUnreadSignal();
    // The titles dismissed this call, lower-cased.
    const QSet<QString> &dismissedSuggestionTitles() const { return m_dismissedTitles; }
    // A new call offers every title again.
    void forgetDismissedSuggestions() { m_dismissedTitles.clear(); }
    // The last card listed.
    std::optional<Suggestion> newestSignal() const;
    // The card's evidence for the research pass, without the citations of muted apps.
    BlindSpotResearchHandoff blindSpotHandoff(const Suggestion &card) const;

private:
    friend class StoreTestSeam;

    int socraticBound() const;

    PromptRunsContext m_context;
    PromptRoutes m_routes;
    QSet<QString> m_dismissedTitles;
};

} // namespace appstate

} // namespace velmora
