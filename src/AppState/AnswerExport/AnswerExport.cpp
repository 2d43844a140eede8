// The answer document an export writes (which answer, its question and title, the call's blind
// spots and the earlier exchanges), the targets offered, one export at a time, and the Word file
// written where the user chose.

#include "AnswerExport.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Export/AssistantDOCXExporter.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Suggestion.h"
#include "Persistence/PrivateFiles.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

bool isExportableLiveText(const QString &answer)
{
    const QString trimmed = text::trimmed(answer);
    return !trimmed.isEmpty() && !trimmed.startsWith(u"Error:"_s);
}

// The answer being exported and where its question comes from.
struct ExportSource
{
    QString answer;
    QString prompt;
    std::optional<QString> promptID;
    std::optional<QString> echo;
    bool live = false;
    // Index in the history of the archived exchange exported, when it is one.
    std::optional<qsizetype> historyIndex;
};

} // namespace

// The area lives as long as the store, and the store closes every task that awaits one of its
// coroutines before it goes: nothing here resumes into a gone owner.
AnswerExport::AnswerExport(AnswerExportContext context)
    : m_context(std::move(context))
{
    m_routes.googleHasDocsScope = [this] { return m_context.googleWorkspace.hasDocsScope(); };
    m_routes.canExportToNotion = [this] {
        const MCPConnectionManager *const manager = m_context.connectorManager();
        if (!manager)
            return false;
        // Read inside a binding, the revision makes the offer follow the connected tools.
        Q_UNUSED(manager->capabilityRevision.value());
        return manager->canExportToNotion();
    };
    m_routes.toGoogleDocs = [this](TaskContext context, GoogleWorkspaceActionLease lease) {
        return exportAssistantAnswerToGoogleDocs(std::move(context), lease);
    };
    m_routes.toNotion = [this](TaskContext context, MCPConnectionLease lease) {
        return exportAssistantAnswerToNotion(std::move(context), std::move(lease));
    };
}

AnswerExport::~AnswerExport() = default;

// MARK: Which answer

std::optional<QString> AnswerExport::liveExportableAnswer() const
{
    const LiveAnswerValue &live = m_context.liveAnswer.answer().value();
    const QString &text = live.text;
    // What a failed answer streamed is incomplete: never exported as an answer.
    if (!isExportableLiveText(text) || live.status == AIExchangeStatus::failed)
        return std::nullopt;
    return text::trimmed(text);
}

bool AnswerExport::canExportAssistantAnswer() const
{
    if (m_context.liveAnswer.streaming().value())
        return false;
    if (liveExportableAnswer())
        return true;
    const QList<AIExchange> &history = m_context.history.value();
    return std::any_of(history.cbegin(), history.cend(), [](const AIExchange &e) { return e.isWholeAnswer(); });
}

AssistantAnswerDocument AnswerExport::prepareCurrentAnswerExport(const QDateTime &exportedAt)
{
    using Code = AssistantAnswerExportError::Code;
    LiveAnswer &live = m_context.liveAnswer;
    if (live.streaming().value())
        throw AssistantAnswerExportError(Code::answerStillStreaming);

    const QList<AIExchange> history = m_context.history.value();
    ExportSource source;
    if (const std::optional<QString> text = liveExportableAnswer()) {
        const LiveAnswerValue &answer = live.answer().value();
        source = { *text, answer.prompt, answer.promptID, answer.echo, true, {} };
    } else {
        for (qsizetype i = history.size() - 1; i >= 0; --i) {
            const AIExchange &exchange = history.at(i);
            if (exchange.isWholeAnswer()) {
                source = { exchange.answer, exchange.prompt, exchange.promptID, exchange.echo, false, i };
                break;
            }
        }
        if (!source.historyIndex)
            throw AssistantAnswerExportError(Code::noAnswer);
    }
    const int generation = live.runGeneration();
    const QString readAnswer = text::trimmed(live.answer().value().text);
    const QString readPrompt = text::trimmed(live.answer().value().prompt);

    QString question = text::trimmed(source.prompt);
    if (question.isEmpty())
        question = u"Prompt unavailable for this older saved answer."_s;

    QStringList blindSpots;
    for (const Suggestion &card : m_context.suggestions.value())
        blindSpots.append(card.exportLine());

    // The quick prompt's title stands for a prompt without the user's own wording.
    const auto displayed
        = [this](const std::optional<QString> &promptID, const QString &fallback, const std::optional<QString> &echo) {
              return PromptEcho::text(promptID, fallback, echo, m_context.promptTitle);
          };

    QList<AIExchange> earlier;
    const qsizetype lastArchivable = [&history] {
        for (qsizetype i = history.size() - 1; i >= 0; --i)
            if (history.at(i).isWholeAnswer())
                return i;
        return qsizetype(-1);
    }();
    for (qsizetype i = 0; i < history.size(); ++i) {
        const AIExchange &exchange = history.at(i);
        // An answer stopped before its end is never exported as a finished one.
        if (!exchange.isWholeAnswer() || (source.historyIndex && i == lastArchivable))
            continue;
        AIExchange copy = exchange;
        copy.prompt = displayed(exchange.promptID, exchange.prompt, exchange.echo);
        earlier.append(copy);
    }

    QString title;
    if (const std::optional<QString> kept = live.answer().value().exportTitle; kept && !text::isBlank(*kept)) {
        title = text::trimmed(*kept);
    } else {
        if (live.runGeneration() != generation
            || (source.live
                && (text::trimmed(live.answer().value().text) != readAnswer
                    || text::trimmed(live.answer().value().prompt) != readPrompt)))
            throw AssistantAnswerExportError(Code::answerChanged);
        title = m_context.documentTitle();
        live.setExportTitle(title);
        m_context.saveCall();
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

// MARK: Running exports

QList<DocumentExport> AnswerExport::availableDocumentExports() const
{
    QList<DocumentExport> targets;
    if (m_routes.googleHasDocsScope && m_routes.googleHasDocsScope())
        targets.append(DocumentExport::googleDoc);
    if (m_context.connectorManager() && m_routes.canExportToNotion && m_routes.canExportToNotion())
        targets.append(DocumentExport::notionPage);
    targets.append(DocumentExport::wordFile);
    return targets;
}

QCoro::Task<void> AnswerExport::runDocumentExport(TaskContext context, DocumentExport target,
    std::optional<MCPConnectionLease> requiredNotionLease,
    std::optional<GoogleWorkspaceActionLease> requiredGoogleLease, std::optional<WordFileSave> wordFile)
{
    // Tested and set with no suspension between: the one-at-a-time rule rests on it.
    if (m_running.value())
        co_return;
    publish(m_running, target);
    // Cleared however the export ends, a cancelled one included, so later exports are not refused.
    const auto mark = qScopeGuard([this] { publish(m_running, std::nullopt); });
    switch (target) {
    case DocumentExport::googleDoc:
        if (requiredGoogleLease && m_routes.toGoogleDocs)
            co_await m_routes.toGoogleDocs(context, *requiredGoogleLease);
        break;
    case DocumentExport::notionPage:
        if (!requiredNotionLease)
            m_context.showError(u"The Notion account changed after this action was reviewed. Open the action again "
                                u"to confirm its destination."_s);
        else if (m_routes.toNotion)
            co_await m_routes.toNotion(context, *requiredNotionLease);
        break;
    case DocumentExport::wordFile:
        if (wordFile)
            saveWordFile(*wordFile);
        break;
    }
}

void AnswerExport::startWordFileExport(WordFileSave save)
{
    m_tasks.spawn([this, save = std::move(save)](TaskContext context) -> QCoro::Task<void> {
        co_await runDocumentExport(context, DocumentExport::wordFile, std::nullopt, std::nullopt, save);
    });
}

void AnswerExport::startGoogleDocsExport()
{
    const std::optional<GoogleWorkspaceActionLease> lease = m_context.googleWorkspace.captureActionLease(true);
    if (!lease)
        return;
    m_tasks.spawn([this, lease](TaskContext context) -> QCoro::Task<void> {
        co_await runDocumentExport(context, DocumentExport::googleDoc, std::nullopt, lease);
    });
}

void AnswerExport::startNotionExport()
{
    const std::optional<MCPConnectionLease> lease = captureNotionExportLease();
    if (!lease)
        return;
    m_tasks.spawn([this, lease](TaskContext context) -> QCoro::Task<void> {
        co_await runDocumentExport(context, DocumentExport::notionPage, lease, std::nullopt);
    });
}

// MARK: The Word file

AnswerWordFile AnswerExport::prepareWordFile()
{
    const AssistantAnswerDocument document = prepareCurrentAnswerExport(m_context.clock.now());
    AnswerWordFile file;
    file.bytes = AssistantDOCXExporter::package(document);
    file.proposedName = AssistantDOCXExporter::suggestedFilename(document.title, document.exportedAt);
    if (!text::lowercased(file.proposedName).endsWith(u".docx"_s))
        file.proposedName += u".docx"_s;
    return file;
}

void AnswerExport::saveWordFile(const WordFileSave &save)
{
    if (save.location.isEmpty())
        return;
    PrivateFiles::WriteFailure failure;
    if (!PrivateFiles::writeAtomically(save.location, save.file.bytes, &failure)) {
        m_context.showError(u"Word export failed: "_s + failure.description);
        return;
    }
    m_context.showResult(u"Saved "_s + QFileInfo(save.location).fileName() + u"."_s);
}

} // namespace velmora::appstate
