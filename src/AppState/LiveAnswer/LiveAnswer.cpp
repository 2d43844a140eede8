#include "LiveAnswer.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

LiveAnswer::LiveAnswer(LiveAnswerContext context)
    : m_context(std::move(context))
{ }

LiveAnswer::~LiveAnswer() = default;

void LiveAnswer::start(const QString &prompt, const std::optional<QString> &promptID,
    const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
    const std::optional<QString> &modelSelectionID)
{
    change([&](LiveAnswerValue &answer) {
        answer.prompt = prompt.trimmed();
        answer.submittedPromptPreview = std::nullopt;
        answer.id = id;
        answer.promptID = promptID;
        answer.echo = echo;
        answer.startedAt = promptedAt;
        answer.completedAt = std::nullopt;
        answer.status = AIExchangeStatus(AIExchangeStatus::inProgress);
        answer.modelID = modelSelectionID ? *modelSelectionID : m_context.selectedModelID();
        answer.exportTitle = std::nullopt;
    });
}

void LiveAnswer::setText(const QString &text)
{
    change([&](LiveAnswerValue &answer) { answer.text = text; });
}

void LiveAnswer::appendText(const QString &text)
{
    change([&](LiveAnswerValue &answer) { answer.text += text; });
}

std::optional<AIExchangeStatus> LiveAnswer::finish(std::optional<AIExchangeStatus> status, const QDateTime &at)
{
    Q_ASSERT(!status || *status != AIExchangeStatus::inProgress);
    const LiveAnswerValue &live = m_answer.value();
    if (!live.isInProgress() || !live.id || !live.startedAt)
        return std::nullopt;
    const QString text = live.text.trimmed();
    const AIExchangeStatus resolved = status.value_or(
        !text.isEmpty() && !text.startsWith(u"Error:"_s) ? AIExchangeStatus::succeeded : AIExchangeStatus::failed);
    change([&](LiveAnswerValue &answer) {
        answer.completedAt = at;
        answer.status = resolved;
    });
    return resolved;
}

void LiveAnswer::setSubmittedPromptPreview(const std::optional<QString> &preview)
{
    change([&](LiveAnswerValue &answer) { answer.submittedPromptPreview = preview; });
}

void LiveAnswer::setExportTitle(const QString &title)
{
    change([&](LiveAnswerValue &answer) { answer.exportTitle = title; });
}

void LiveAnswer::restore(const QString &savedText, const QString &prompt, const std::optional<QString> &exportTitle)
{
    LiveAnswerValue restored;
    restored.text = savedText;
    restored.prompt = prompt;
    if (!text::trimmed(savedText).isEmpty())
        restored.status = savedText.startsWith(u"Error:"_s) ? AIExchangeStatus::failed : AIExchangeStatus::succeeded;
    restored.exportTitle = exportTitle;
    publish(m_answer, std::move(restored));
}

void LiveAnswer::clear()
{
    publish(m_answer, LiveAnswerValue {});
}

void LiveAnswer::setStreaming(bool streaming)
{
    publish(m_streaming, streaming);
}

void LiveAnswer::setStage(const std::optional<QString> &stage)
{
    publish(m_stage, stage);
}

void LiveAnswer::supersedeRun()
{
    if (m_run)
        m_run->cancel();
    m_run.reset();
    publish(m_hasRun, false);
    ++m_runGeneration;
}

} // namespace velmora::appstate
