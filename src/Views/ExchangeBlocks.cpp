/*
 * Builds the blocks of an answer feed: the question, the formatted answer, follow-up chips and a
 * whole earlier exchange put together from these. Text goes down from the outer block through the
 * response to the text view, which restyles itself when the text, the reading scale or the palette
 * changes. User actions go the other way, with chips calling the feed facade and the delete button
 * the answer facade. The archived block is laid out once in its constructor, and its `finished`
 * flag decides which controls are added. The facades are held by reference or pointer, so they
 * must outlive the blocks that use them.
 */
#include "ExchangeBlocks.h"

#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Views/AnswerFeedbackRow.h"
#include "Views/Live/AnswerRefineControls.h"
#include "Views/Live/AnswerTextView.h"
#include "Views/PromptChip.h"
#include "Views/ThemedWidgets.h"
#include "Views/WorkflowTracePanel.h"
#include "Views/WrappingText.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Earlier answers and the actions they offered are drawn dimmed.
constexpr double archivedOpacity = 0.75;

// The effect covers the widget with all its children, and the widget takes ownership of it. A
// widget has one graphics effect at a time, so setting another would replace this one.
void dim(QWidget *widget)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(archivedOpacity);
    widget->setGraphicsEffect(effect);
}

// Gives the bare upper-case form, so an ID printed as "{ab12...}" becomes "AB12...". Object names
// are built from it, and changing the format changes those names.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A static capsule naming an action an earlier answer offered; it cannot be run from here.
class OfferedActionLabel final : public QWidget
{
public:
    OfferedActionLabel(const AnswerActionPlanner::Action &action, QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(Space::s, 4, Space::s, 4);
        layout->addWidget(new ThemedLabel(action.title, FontToken { 11, QFont::Medium }, Theme::inkSecondary, this));
        setToolTip(plainToolTip(action.rationale));
        // Dimming and the missing button behaviour are only visible on screen, so the accessible
        // name says in words that the action belongs to an earlier answer.
        setAccessibleName(action.title + u", from an earlier answer"_s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceHover.resolve(this));
        // A radius of half the height makes the ends full half circles: 24 high gives a radius of
        // 12.
        const QRectF frame = QRectF(rect());
        painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    }
};

} // namespace

AssistantPromptBlock::AssistantPromptBlock(const QString &prompt, QWidget *parent)
    : QWidget(parent)
    , m_prompt(new WrappingText(prompt, Typo::callout, Theme::ink, true, this))
{
    setObjectName(u"answer.prompt"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
    column->setSpacing(Space::xs);
    column->addWidget(
        new ThemedLabel(u"You asked"_s, FontToken { Typo::caption.size, QFont::DemiBold }, Theme::inkSecondary, this));
    // A key, a URL or a path pasted into the question breaks where it must, inside the block.
    column->addWidget(m_prompt);
    // The label already has the text; this call adds the accessible name, which is put together
    // only in `setPrompt()`.
    setPrompt(prompt);
}

AssistantPromptBlock::~AssistantPromptBlock() = default;

QString AssistantPromptBlock::prompt() const
{
    return m_prompt->text();
}

void AssistantPromptBlock::setPrompt(const QString &prompt)
{
    m_prompt->setText(prompt);
    setAccessibleName(u"You asked: "_s + prompt);
}

void AssistantPromptBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accentSoft.resolve(this));
    painter.drawRoundedRect(QRectF(rect()), Radius::m, Radius::m);
}

MarkdownTextView::MarkdownTextView(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_view(new AnswerTextView(this))
{
    setObjectName(u"answer.text"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Links open through the desktop's handler for the URL, outside this widget.
    m_view->setLinkOpener([](const QUrl &url) { QDesktopServices::openUrl(url); });
    m_view->showAnswer(m_text, ReadingTextScale::of(this));
}

MarkdownTextView::~MarkdownTextView() = default;

// Unchanged text returns early, which spares formatting the whole answer again when a caller
// repeats the same update.
void MarkdownTextView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_view->showAnswer(m_text, ReadingTextScale::of(this));
}

// Restyling calls `showAnswer()` directly, because `setText()` would return early for the same
// text. `ParentChange` reaches only the widget whose own parent changed, so `Show` covers the case
// where an ancestor further up was placed under a new scale.
bool MarkdownTextView::event(QEvent *event)
{
    // The scale is the nearest ancestor's: a new parent or a new setting restyles at it.
    if (event->type() == ReadingTextScale::changeEvent() || event->type() == QEvent::ParentChange
        || event->type() == QEvent::Show)
        m_view->showAnswer(m_text, ReadingTextScale::of(this));
    // The text view's own style sheet keeps the window's palette from reaching it, and its
    // colours are resolved when styled: a new appearance restyles it.
    if (event->type() == QEvent::PaletteChange) {
        QEvent changed(QEvent::PaletteChange);
        // `sendEvent()` delivers before it returns, which is why the event can live on the stack;
        // a posted event would have to be allocated on the heap.
        QCoreApplication::sendEvent(m_view, &changed);
    }
    return QWidget::event(event);
}

FormattedResponse::FormattedResponse(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_markdown(new MarkdownTextView(text, this))
{
    setObjectName(u"answer.response"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_markdown);
}

FormattedResponse::~FormattedResponse() = default;

QString FormattedResponse::text() const
{
    return m_markdown->text();
}

void FormattedResponse::setText(const QString &text)
{
    m_markdown->setText(text);
}

// The chips sit in a widget of their own, so `setPrompts()` can empty and refill the flow without
// touching the section label above it.
FollowUpPromptsBlock::FollowUpPromptsBlock(AnswerFeedFacade &feed, const QList<QuickPrompt> &prompts, QWidget *parent)
    : QWidget(parent)
    , m_feed(feed)
    , m_chips(new QWidget(this))
    , m_flow(new FlowLayout(Space::s, Space::s, m_chips))
{
    setObjectName(u"answer.followUps"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    column->addWidget(new SectionLabel(u"Follow up"_s, this));
    column->addWidget(m_chips);
    setPrompts(prompts);
}

FollowUpPromptsBlock::~FollowUpPromptsBlock() = default;

void FollowUpPromptsBlock::setPrompts(const QList<QuickPrompt> &prompts)
{
    // The same prompts keep their chips, along with any hover or focus on them. The count is
    // compared as well, so equal lists are skipped only when the flow really holds one chip for
    // each prompt.
    if (prompts == m_prompts && m_flow->count() == prompts.size())
        return;
    m_prompts = prompts;
    // `takeAt()` hands over the layout item but not its widget, which still belongs to `m_chips`.
    // Both are deleted, or the old chips would stay on screen beneath the new ones.
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QuickPrompt &prompt : prompts) {
        // The action keeps its own copy of the prompt, since the loop variable is gone by the time
        // a chip is clicked. It holds the feed by pointer instead of capturing this block.
        m_flow->addWidget(new PromptChip({ .prompt = prompt,
                                             .workflowSummary = m_feed.workflowSummary(prompt),
                                             .action = [feed = &m_feed, prompt] { feed->runPrompt(prompt); } },
            m_chips));
    }
}

ArchivedExchangeBlock::ArchivedExchangeBlock(
    AnswerFeedFacade &feed, AnswerFacade &answers, const AnswerFeed::ArchivedBlock &block, QWidget *parent)
    : QWidget(parent)
    , m_block(block)
{
    const AIExchange &exchange = block.exchange;
    setObjectName(u"answer.exchange."_s + uuidText(exchange.id));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, Space::l);
    column->setSpacing(Space::m);
    column->addWidget(new AssistantPromptBlock(block.echo, this));
    // Wrapped: the note is a sentence, and a narrow feed must still show all of it.
    if (block.interrupted) {
        column->addWidget(new WrappingText(u"Stopped before it finished because a newer question was asked."_s,
            Typo::caption, Theme::inkTertiary, false, this));
    }
    // `showsTrace` may be set only for an exchange that has an activity, because the activity is
    // dereferenced here without a test.
    if (block.showsTrace)
        column->addWidget(
            new WorkflowTracePanel({ .steps = exchange.activity->steps(), .activity = exchange.activity }, this));
    auto *answer = new FormattedResponse(exchange.answer, this);
    // Only the answer's text is dimmed here. The question above it and the controls below stay at
    // full strength, since those controls still work.
    dim(answer);
    column->addWidget(answer);

    // An answer stopped before its end keeps only its delete button: nothing that treats it as whole.
    auto *controls = new QHBoxLayout;
    controls->setSpacing(Space::s);
    if (block.finished)
        controls->addWidget(new AnswerRefineControls(answers, AnswerRefine::Target::makeExchange(exchange.id), this));
    // The stretch keeps the delete button at the right edge, also when an unfinished answer has no
    // refine controls on the left.
    controls->addStretch(1);
    auto *remove = new StyledButton(
        IconButtonStyle { .size = 18 }, u"Delete this question and its answer"_s, deleteIdentifier(exchange.id), this);
    remove->setSymbol(u"trash"_s);
    remove->setToolTip(u"Delete this question and its answer from the feed"_s);
    // The ID is copied because `exchange` refers into the constructor's argument, which may no
    // longer exist when the button is clicked.
    const QUuid id = exchange.id;
    connect(remove, &QAbstractButton::clicked, &answers, [&answers, id] { answers.deleteExchange(id); });
    controls->addWidget(remove);
    column->addLayout(controls);
    if (block.finished)
        column->addWidget(new AnswerFeedbackRow(answers, exchange.id, this));

    // The group is built only when there is something to list, so no "Do this" heading stands over
    // an empty row. `finished` is tested apart from `interrupted`: the first controls the extras,
    // the second only the note.
    if (block.finished && !exchange.answerActions.isEmpty()) {
        auto *offered = new QWidget(this);
        offered->setObjectName(u"answer.exchange.actions"_s);
        auto *group = new QVBoxLayout(offered);
        group->setContentsMargins(0, 0, 0, 0);
        group->setSpacing(Space::s);
        group->addWidget(new SectionLabel(u"Do this"_s, offered));
        auto *labels = new QWidget(offered);
        auto *flow = new FlowLayout(Space::s, Space::s, labels);
        for (const AnswerActionPlanner::Action &action : exchange.answerActions)
            flow->addWidget(new OfferedActionLabel(action, labels));
        group->addWidget(labels);
        // Dims the heading and the capsules as one group, matching the answer they came from.
        dim(offered);
        column->addWidget(offered);
    }
    // Follow-ups are left undimmed because, unlike the offered actions, their chips still run when
    // clicked.
    if (block.finished && !exchange.followUpPrompts.isEmpty())
        column->addWidget(new FollowUpPromptsBlock(feed, exchange.followUpPrompts, this));
    column->addWidget(new Hairline(false, false, this));
}

ArchivedExchangeBlock::~ArchivedExchangeBlock() = default;

// Static, so the delete button of an exchange can be named from its ID alone, without the block at
// hand. The constructor uses it too, which keeps both names the same.
QString ArchivedExchangeBlock::deleteIdentifier(const QUuid &exchangeID)
{
    return u"answer.delete."_s + uuidText(exchangeID);
}

} // namespace velmora

#include "moc_ExchangeBlocks.cpp"
