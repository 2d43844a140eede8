#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AIExchange.h"
#include "Models/ImportedContextFile.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class DevCallDiagnostics;
class PromptResearchSession;
class TranscriptLines;
struct TranscriptEdit;
class UserDefaults;

namespace appstate {

class AnswerActions;
class AnswerRefinement;
class Composer;
class FactCheck;
class LiveAnswer;
class Research;

// What the conversation reaches of the rest of the store: the areas an answer's lifecycle steps
// through, the store fields it shares with other operations (restoring and clearing a call, the
// answer run) and what its views read.
struct ConversationContext
{
    // When an exchange is archived or stopped; the model catalogue and the selected model.
    Clock &clock;
    UserDefaults &defaults;
    // The answer on screen, its write actions, its rewrites, the question held for
    // clarification, its research session and the on-demand fact check running as it.
    LiveAnswer &liveAnswer;
    AnswerActions &answerActions;
    AnswerRefinement &answerRefinement;
    Composer &composer;
    Research &research;
    FactCheck &factCheck;
    // The call's archived exchanges, the terminal record of every answer and the failure strip.
    // Restoring, clearing and the answer runs write them too, so they stay the store's.
    const StoreProperty<QList<AIExchange>> &history;
    std::function<void(QList<AIExchange>)> setHistory;
    const StoreProperty<QList<AIExchange>> &evidence;
    std::function<void(QList<AIExchange>)> setEvidence;
    const StoreProperty<std::optional<AssistantFailure>> &failure;
    std::function<void(std::optional<AssistantFailure>)> setFailure;
    // The call's diagnostics log; none outside a diagnosed call.
    const std::shared_ptr<DevCallDiagnostics> &diagnostics;
    // Reports the first answer that succeeded to the product funnel, once per installation. The
    // report runs under the store's lifetime, which outlasts the areas' scopes at shutdown.
    std::function<void()> reportFirstResult;
    // Marks the call as one in which the assistant answered (its outcome report says so).
    std::function<void()> markCallUsedAI;
    // Saves the call (an answer's rating is kept at once).
    std::function<void()> saveCall;
    // What the prompt transcript is made of: the live lines, whether the user asked for the whole
    // call, the rolling digest of earlier discussion, and the notes and context files sent along.
    const TranscriptLines &transcript;
    const StoreProperty<bool> &fullContextRequested;
    const QString &callDigest;
    const StoreProperty<QString> &contextNotes;
    std::function<QList<ImportedContextFile>()> contextFiles;
};

// The call's conversation: the live answer's lifecycle around its exchanges (how an answer
// begins, is set aside, stopped and ended, and how finished exchanges enter the call's history
// and its evidence), the ratings and deletions of archived exchanges, and the read-only views of
// the conversation prompts and the clipboard take. The answer itself is the LiveAnswer area's
// value; this area calls its operations. It owns no state and starts no task of its own (the
// funnel report runs under the store's lifetime), so it has no task scope.
class Conversation final : public StoreArea
{
public:
    explicit Conversation(ConversationContext context);
    ~Conversation();

    // Opens a new live answer; the previous one goes to the history first when archivable.
    void beginAssistantAnswer(const QString &prompt, const std::optional<QString> &promptID,
        const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
        const std::optional<QString> &modelSelectionID);
    // Ends running AI work: superseded when a new run replaces the answer, cancelled otherwise.
    void supersedeActiveAI(AIExchangeStatus status, const QDateTime &at);
    // Gives an answer in progress its terminal status (from its text when none is given), once.
    void terminalizeAssistantAnswer(std::optional<AIExchangeStatus> status, const QDateTime &at);
    // Clears what the previous answer left on the answer surface (its follow-up task, chips,
    // actions and text; the chips are carried) and starts streaming under the run's research session.
    void resetAnswerSurfaceForRun(std::shared_ptr<PromptResearchSession> session);
    void supersedePendingClarification();
    // The live answer as an exchange of the history, when it is archivable.
    void archiveLiveExchange();
    // The record the live answer would be archived as, whatever its status; none before the
    // first answer began.
    std::optional<AIExchange> liveExchangeRecord() const;
    // Ends the answer in progress as cancelled; false when none is streaming or running.
    bool stopAnswer();
    // Under the test host only: cancels the answer in progress whose id (upper case) is given.
    bool debugCancelAssistantPrompt(const QString &exchangeID);
    void deleteExchange(const QUuid &id);
    // Only for an archived exchange; saves the call.
    void recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID);
    // The trace, activity and follow-ups of the answer on screen, and its research session.
    void clearAnswerMachinery();
    // One record of the call's diagnostics log; nothing outside a diagnosed call.
    void recordCallDiagnostic(const QString &event, const QVariantMap &fields);

    // The live transcript as one text: "[system] " or "[mic] " and the text of each line, one a
    // line. Every watch's gates, offsets and evidence checks count on this form; it is built once
    // per transcript revision.
    QString transcriptText() const;
    // Its length in characters (grapheme clusters), from the same build.
    qsizetype transcriptTextCharacters() const;
    // Its last `characters` characters, formatting only the lines they reach.
    QString transcriptTail(qsizetype characters) const;
    // The transcript for a prompt: past `cap` characters, with a rolling digest, the digest and
    // the recent tail (at least 2,000 characters, from a line start); else the whole transcript.
    QString promptTranscript(qsizetype cap) const;
    // The same, its lines labelled as the answers' are ("[time][You] …", "[time][Other speaker] …"):
    // for prompts whose instructions name those labels.
    QString labelledPromptTranscript(qsizetype cap) const;
    // A failure or an answer to show or copy.
    bool hasContent() const;
    // The archivable exchanges and the live answer (or its failure), question above answer.
    QString dialogClipboardText() const;
    // Characters of the context files and notes that go with a prompt.
    qsizetype attachedContextCharacters() const;

private:
    struct TranscriptTextCache
    {
        quint64 revision = 0;
        QString text;
        qsizetype characters = 0;
    };
    const TranscriptTextCache &transcriptTextCache() const;
    QString promptTranscriptOf(const QString &whole, qsizetype characters, qsizetype cap) const;
    void extendTranscriptText(const TranscriptEdit &edit);

    ConversationContext m_context;
    mutable std::optional<TranscriptTextCache> m_transcriptText;
    std::shared_ptr<void> m_transcriptListener;
};

} // namespace appstate

} // namespace velmora
