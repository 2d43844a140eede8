#pragma once

#include "Models/QuickPrompt.h"
#include "Presentation/AnswerFeed.h"

#include <QWidget>

class QVBoxLayout;

namespace velmora {

class AnswerFacade;
class AnswerFeedFacade;
class AnswerTextView;
class FlowLayout;
class ThemedLabel;
class WrappingText;

// "You asked" over the question an answer belongs to, on a soft accent card.
class AssistantPromptBlock final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantPromptBlock)

public:
    explicit AssistantPromptBlock(const QString &prompt, QWidget *parent = nullptr);
    ~AssistantPromptBlock() override;

    QString prompt() const;
    void setPrompt(const QString &prompt);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WrappingText *m_prompt;
};

// An answer's Markdown as styled, selectable text at the reading scale of the window it is in.
// While an answer streams each new text restyles only the blocks it changed, so a delta costs
// what its block costs, not what the whole answer costs.
class MarkdownTextView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarkdownTextView)

public:
    explicit MarkdownTextView(const QString &text = {}, QWidget *parent = nullptr);
    ~MarkdownTextView() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    AnswerTextView *textView() const { return m_view; }

protected:
    bool event(QEvent *event) override;

private:
    QString m_text;
    AnswerTextView *m_view;
};

// An answer as the feed shows it.
class FormattedResponse final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormattedResponse)

public:
    explicit FormattedResponse(const QString &text = {}, QWidget *parent = nullptr);
    ~FormattedResponse() override;

    QString text() const;
    void setText(const QString &text);
    MarkdownTextView *markdown() const { return m_markdown; }

private:
    MarkdownTextView *m_markdown;
};

// "Follow up" and one chip per prompt, each running its prompt as a new question.
class FollowUpPromptsBlock final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FollowUpPromptsBlock)

public:
    FollowUpPromptsBlock(AnswerFeedFacade &feed, const QList<QuickPrompt> &prompts, QWidget *parent = nullptr);
    ~FollowUpPromptsBlock() override;

    QList<QuickPrompt> prompts() const { return m_prompts; }
    void setPrompts(const QList<QuickPrompt> &prompts);

private:
    AnswerFeedFacade &m_feed;
    QList<QuickPrompt> m_prompts;
    QWidget *m_chips;
    FlowLayout *m_flow;
};

// One earlier question and answer of the call: the question, a note when a newer question cut it
// short, its trace, the answer (dimmed), its delete button, the actions it offered (as labels
// only) and its follow-up chips, over a divider.
class ArchivedExchangeBlock final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ArchivedExchangeBlock)

public:
    ArchivedExchangeBlock(AnswerFeedFacade &feed, AnswerFacade &answers, const AnswerFeed::ArchivedBlock &block,
        QWidget *parent = nullptr);
    ~ArchivedExchangeBlock() override;

    const AnswerFeed::ArchivedBlock &block() const { return m_block; }

    // "answer.delete." and the exchange id upper-cased.
    static QString deleteIdentifier(const QUuid &exchangeID);

private:
    AnswerFeed::ArchivedBlock m_block;
};

} // namespace velmora
