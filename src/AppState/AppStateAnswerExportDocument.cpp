// The answer document an export writes: which answer, its question and title, the call's blind
// spots and the earlier exchanges.

#include "AppState.h"

#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Context/LiveHistoryContextService.h"
#include "Export/AssistantAnswerTitle.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The answer being exported and where its question comes from.
struct ExportSource
{
    // Chooses the answer to export and gathers what belongs around it into one document. The live
    // answer comes first and the newest archivable exchange of the history stands in for it; the
    // choice is held in this struct, whose historyIndex later keeps that exchange out of the
    // earlier ones. A title already kept on the live answer is used again, otherwise one is made,
    // stored there and saved with the session. Failures are thrown as export errors.
    QString answer;
    QString prompt;
    std::optional<QString> promptID;
    std::optional<QString> echo;
    bool live = false;
    // Index in aiHistory of the archived exchange exported, when it is one.
    std::optional<qsizetype> historyIndex;
};

} // namespace

// The files are counted after being bounded for the prompt, so the sum reflects what the prompt
// would carry and not the full size of the imports.
qsizetype AppState::attachedContextCharacters() const
{
    qsizetype characters = text::characterCount(contextNotes.value());
    for (const ImportedContextFile &file : LiveHistoryContextService::boundedForPrompt(accountSafeContextFiles()))
        characters += text::characterCount(file.text);
    return characters;
}

AssistantAnswerDocument AppState::prepareCurrentAnswerExport(const QDateTime &exportedAt)
{
    using Code = appstate::AssistantAnswerExportError::Code;
    // A streaming answer is still growing, and an export now would write a fragment.
    if (m_liveAnswer->streaming().value())
        throw appstate::AssistantAnswerExportError(Code::answerStillStreaming);

    const QList<AIExchange> history = aiHistory.value();
    ExportSource source;
    if (const std::optional<QString> live = liveExportableAnswer()) {
        source = { *live, m_liveAnswer->answer().value().prompt, m_liveAnswer->answer().value().promptID,
            m_liveAnswer->answer().value().echo, true, {} };
    } else {
        // Walks back from the newest exchange and skips those that cannot be archived: of three
        // exchanges with the last not archivable, index 1 is exported.
        for (qsizetype i = history.size() - 1; i >= 0; --i) {
            const AIExchange &exchange = history.at(i);
            if (exchange.isArchivable()) {
                source = { exchange.answer, exchange.prompt, exchange.promptID, exchange.echo, false, i };
                break;
            }
        }
        // Reached with an empty history as well as with one that has nothing archivable.
        if (!source.historyIndex)
            throw appstate::AssistantAnswerExportError(Code::noAnswer);
    }
    const int generation = m_liveAnswer->runGeneration();
    const QString readAnswer = text::trimmed(m_liveAnswer->answer().value().text);
    const QString readPrompt = text::trimmed(m_liveAnswer->answer().value().prompt);

    QString question = text::trimmed(source.prompt);
    // Older saved answers may lack their prompt; this sentence then goes in as the fallback
    // wording of the question.
    if (question.isEmpty())
        question = u"Prompt unavailable for this older saved answer."_s;

    QStringList blindSpots;
    for (const Suggestion &card : suggestions.value())
        blindSpots.append(card.exportLine());

    // The quick prompt's title stands for a prompt without the user's own wording.
    const PromptEcho::TitleLookup titleFor = [this](const QString &promptID) -> std::optional<QString> {
        for (const QList<QuickPrompt> &prompts :
            { QuickPrompts::all(), customPrompts.value(), followUpPrompts.value() })
            for (const QuickPrompt &prompt : prompts)
                if (prompt.id == promptID)
                    return text::isBlank(prompt.title) ? std::nullopt : std::optional<QString>(prompt.title);
        return std::nullopt;
    };
    // Exported question and earlier prompts both pass through here, so a quick prompt is worded
    // the same way throughout the document.
    const auto displayed
        = [&titleFor](const std::optional<QString> &promptID, const QString &fallback,
              const std::optional<QString> &echo) { return PromptEcho::text(promptID, fallback, echo, titleFor); };

    QList<AIExchange> earlier;
    // This is the same exchange the search above picks when there is no live answer.
    const qsizetype lastArchivable = [&history] {
        for (qsizetype i = history.size() - 1; i >= 0; --i)
            if (history.at(i).isArchivable())
                return i;
        return qsizetype(-1);
    }();
    for (qsizetype i = 0; i < history.size(); ++i) {
        const AIExchange &exchange = history.at(i);
        // An archived answer being exported must not appear again among the earlier ones. For a
        // live answer historyIndex is empty, and the archivable exchanges are all kept.
        if (!exchange.isArchivable() || (source.historyIndex && i == lastArchivable))
            continue;
        // The display wording is put on a copy, which leaves the prompt in the history as it was.
        AIExchange copy = exchange;
        copy.prompt = displayed(exchange.promptID, exchange.prompt, exchange.echo);
        earlier.append(copy);
    }

    QString title;
    // Reusing the kept title gives repeated exports of an answer the same name, even if the
    // meeting has been renamed since.
    if (const std::optional<QString> kept = m_liveAnswer->answer().value().exportTitle; kept && !text::isBlank(*kept)) {
        title = text::trimmed(*kept);
    } else {
        if (m_liveAnswer->runGeneration() != generation
            || (source.live
                && (text::trimmed(m_liveAnswer->answer().value().text) != readAnswer
                    || text::trimmed(m_liveAnswer->answer().value().prompt) != readPrompt)))
            throw appstate::AssistantAnswerExportError(Code::answerChanged);
        title = AssistantAnswerTitle::forDialog(meetingTitle.value(), m_recording->sessionDate().value());
        // Set before the session is persisted, so that the saved session can include the title.
        m_liveAnswer->setExportTitle(title);
        persistCurrentSession(false);
    }

    return AssistantAnswerDocument {
        title,
        displayed(source.promptID, question, source.echo),
        source.answer,
        exportedAt,
        blindSpots,
        earlier,
    };
}

} // namespace velmora
