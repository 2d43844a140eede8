#include "AIResponseView.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Presentation/AnswerFeedScroller.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Presentation/LiveScrollPolicy.h"
#include "Presentation/Presentation.h"
#include "Views/AnswerActionsRow.h"
#include "Views/AssistantFailureStrip.h"
#include "Views/ClarificationCard.h"
#include "Views/ExchangeBlocks.h"
#include "Views/FollowUpDraftCard.h"
#include "Views/JumpToLatestButton.h"
#include "Views/Live/AnswerRefineControls.h"
#include "Views/LiveScrollPositionObserver.h"
#include "Views/ThemedWidgets.h"
#include "Views/WorkflowTracePanel.h"
#include "Views/WrappingText.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using AnswerFeed::ClarificationStatus;

// `content` with the given padding above and below.
QWidget *padded(QWidget *content, int top, int bottom, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, top, 0, bottom);
    layout->setSpacing(0);
    content->setParent(row);
    layout->addWidget(content);
    return row;
}

// A transparent scroll area for one page of the feed. The page is always the viewport's width:
// a child that asks for more (a long unbroken token) wraps or is cut inside the pane, never
// widening every answer beyond it.
QScrollArea *pageArea(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No style sheet: it would stop the window's palette reaching the answers below.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// Shows `page` in `area` at the viewport's width: ignored horizontally, its children's widths do
// not count.
void setPage(QScrollArea *area, QWidget *page)
{
    page->setSizePolicy(QSizePolicy::Ignored, page->sizePolicy().verticalPolicy());
    area->setWidget(page);
}

// The clarification step under a question: the card with the assistant's questions while they
// wait, else the assistant checking what the user means.
class ClarificationStatusRow final : public QWidget
{
public:
    explicit ClarificationStatusRow(QWidget *parent)
        : QWidget(parent)
        , m_column(new QVBoxLayout(this))
        , m_checking(new QWidget(this))
    {
        m_column->setContentsMargins(0, 0, 0, Space::m);
        m_column->setSpacing(0);
        auto *row = new QHBoxLayout(m_checking);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::s);
        row->addWidget(new BreathingDots(Theme::inkTertiary, m_checking), 0, Qt::AlignVCenter);
        row->addWidget(new ThemedLabel(u"Checking what you mean…"_s, Typo::callout, Theme::inkTertiary, m_checking));
        row->addStretch(1);
        m_checking->setObjectName(u"answer.clarifying"_s);
        m_column->addWidget(m_checking);
        setVisible(false);
    }

    // The card is made again only for another clarification: what the user entered stays.
    void setStatus(
        ClarificationStatus status, const std::optional<PendingClarification> &pending, ComposerFacade &composer)
    {
        const bool card = status == ClarificationStatus::card && pending;
        if (!card || (m_card && m_card->pending().id != pending->id)) {
            delete m_card;
            m_card = nullptr;
        }
        if (card && !m_card) {
            m_card = new ClarificationCard(
                *pending,
                [&composer](const QList<ClarificationAnswer> &answers) { composer.resolveClarification(answers); },
                [&composer] { composer.skipClarification(); }, this);
            m_column->addWidget(m_card);
        }
        m_checking->setVisible(status == ClarificationStatus::checking);
        setVisible(card || status == ClarificationStatus::checking);
    }

private:
    QVBoxLayout *m_column;
    QWidget *m_checking;
    QPointer<ClarificationCard> m_card;
};

// The soft circle with the sparkles symbol of the generic empty state.
class SparkleBadge final : public QWidget
{
public:
    explicit SparkleBadge(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(56, 56);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView(u"sparkles"_s, 22, Theme::accent, this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft.resolve(this));
        painter.drawEllipse(QRectF(rect()));
    }
};

// One starter of a restored call: its title over its reason and an arrow, on a soft rounded card.
class StarterButton final : public QAbstractButton
{
public:
    StarterButton(const ImportedCallStarters::Starter &starter, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"callStarter."_s + starter.promptID);
        setAccessibleName(starter.title);
        setToolTip(plainToolTip(starter.reason));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
        row->setSpacing(Space::s);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new ThemedLabel(starter.title, FontToken { Typo::callout.size, QFont::Medium }, Theme::ink, this);
        // The reason may quote the call, long tokens and all: it breaks inside a word that does not fit.
        auto *reason = new WrappingText(starter.reason, Typo::caption, Theme::inkSecondary, false, this);
        title->setWordWrap(true);
        // A button's children draw in its button-text role otherwise; the label carries its own.
        title->setForegroundRole(QPalette::WindowText);
        texts->addWidget(title);
        texts->addWidget(reason);
        row->addLayout(texts, 1);
        row->addWidget(new SymbolView(u"arrow.right"_s, 11, Theme::accent, this), 0, Qt::AlignVCenter);
        // The whole card is the hit area.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft.resolve(this));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// The earlier exchanges, one under the other at the column's width. Placed by hand rather than by
// a box layout: the feed's layout asks this column for its height on every streamed delta, and a
// box layout would answer by measuring every block down to its text each time. Here the answer is
// kept until a block asks for a new layout, the list changes or the width does.
class ArchivedColumn final : public QWidget
{
public:
    explicit ArchivedColumn(QWidget *parent)
        : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setBlocks(const QList<QWidget *> &blocks)
    {
        m_blocks = blocks;
        changed();
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        if (width != m_measuredWidth) {
            m_heights.clear();
            m_height = 0;
            for (QWidget *block : m_blocks) {
                const int height = block->isHidden() ? 0 : heightOf(block, width);
                m_heights.append(height);
                m_height += height;
            }
            m_measuredWidth = width;
        }
        return m_height;
    }

    QSize sizeHint() const override
    {
        if (!m_hint)
            m_hint = sum([](const QWidgetItem &item) { return item.sizeHint(); });
        return *m_hint;
    }

    QSize minimumSizeHint() const override
    {
        if (!m_minimum)
            m_minimum = sum([](const QWidgetItem &item) { return item.minimumSize(); });
        return *m_minimum;
    }

protected:
    bool event(QEvent *event) override
    {
        // A block's own layout settled to another size, or one was shown or hidden.
        if (event->type() == QEvent::LayoutRequest)
            changed();
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // What a box layout gives a block: its height for the width, within its own bounds.
    static int heightOf(QWidget *block, int width)
    {
        const QWidgetItem item(block);
        const int height = item.hasHeightForWidth() ? item.heightForWidth(width) : -1;
        return height >= 0 ? height : item.sizeHint().height();
    }

    template<typename Size> QSize sum(Size size) const
    {
        QSize total(0, 0);
        for (QWidget *block : m_blocks) {
            if (block->isHidden())
                continue;
            const QSize one = size(QWidgetItem(block));
            total = QSize(std::max(total.width(), one.width()), total.height() + one.height());
        }
        return total;
    }

    void changed()
    {
        m_measuredWidth = -1;
        m_hint.reset();
        m_minimum.reset();
        updateGeometry();
        place();
    }

    void place()
    {
        const int width = this->width();
        heightForWidth(width);
        int top = 0;
        for (qsizetype i = 0; i < m_blocks.size(); ++i) {
            if (m_blocks.at(i)->isHidden())
                continue;
            m_blocks.at(i)->setGeometry(0, top, width, m_heights.at(i));
            top += m_heights.at(i);
        }
    }

    QList<QWidget *> m_blocks;
    mutable int m_measuredWidth = -1;
    mutable int m_height = 0;
    mutable QList<int> m_heights;
    mutable std::optional<QSize> m_hint;
    mutable std::optional<QSize> m_minimum;
};

ThemedLabel *centredLine(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

ResponseView::ResponseView(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_scroller(new AnswerFeedScroller({}, this))
    , m_pages(new QStackedLayout(this))
    , m_emptyArea(pageArea(this))
    , m_feedArea(pageArea(this))
    , m_content(new QWidget)
{
    setObjectName(u"copilot.feed"_s);
    m_emptyArea->setObjectName(u"copilot.feed.empty"_s);
    m_feedArea->setObjectName(u"copilot.feed.scroll"_s);
    m_pages->addWidget(m_emptyArea);
    m_pages->addWidget(m_feedArea);

    AnswerFeedFacade &feed = presentation.answerFeed();
    auto *rows = new QVBoxLayout(m_content);
    rows->setContentsMargins(Space::l, Space::l, Space::l, 0);
    rows->setSpacing(0);
    m_archivedColumn = new ArchivedColumn(m_content);
    rows->addWidget(m_archivedColumn);
    m_head = new QWidget(m_content);
    m_head->setObjectName(u"response-head"_s);
    m_head->setFixedHeight(0);
    rows->addWidget(m_head);
    m_question = new AssistantPromptBlock({}, m_content);
    m_questionRow = padded(m_question, 0, Space::m, m_content);
    rows->addWidget(m_questionRow);
    m_statusUnderQuestion = new ClarificationStatusRow(m_content);
    rows->addWidget(m_statusUnderQuestion);
    m_traceRow = new QVBoxLayout;
    m_traceRow->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(m_traceRow);
    m_response = new FormattedResponse({}, m_content);
    m_response->setObjectName(u"answer.live"_s);
    rows->addWidget(m_response);
    // Under the text: a failure mid-answer reads after what streamed before it.
    m_failureRow = padded(new AssistantFailureStrip(presentation.answer(), m_content), Space::m, 0, m_content);
    rows->addWidget(m_failureRow);
    m_refineRow = padded(new AnswerRefineControls(presentation.answer(), AnswerRefine::Target::makeLive(), m_content),
        Space::m, 0, m_content);
    rows->addWidget(m_refineRow);
    m_actionsRow = padded(
        new AnswerActionsRow(presentation.answer(), presentation.exports(), m_content), Space::l, 0, m_content);
    rows->addWidget(m_actionsRow);
    m_followUps = new FollowUpPromptsBlock(feed, {}, m_content);
    m_followUpsRow = padded(m_followUps, Space::l, 0, m_content);
    rows->addWidget(m_followUpsRow);
    m_draft = new FollowUpDraftCard({}, m_content);
    m_draftRow = padded(m_draft, Space::l, 0, m_content);
    rows->addWidget(m_draftRow);
    m_caretRow = padded(new TypingCaret, Space::xs, 0, m_content);
    rows->addWidget(m_caretRow, 0, Qt::AlignLeft);
    m_submitted = new AssistantPromptBlock({}, m_content);
    m_submitted->setObjectName(u"answer.submittedPrompt"_s);
    m_submittedRow = padded(m_submitted, Space::l, Space::m, m_content);
    rows->addWidget(m_submittedRow);
    m_statusUnderSubmitted = new ClarificationStatusRow(m_content);
    rows->addWidget(m_statusUnderSubmitted);
    m_bottom = new QWidget(m_content);
    m_bottom->setObjectName(u"response-bottom"_s);
    m_bottom->setFixedHeight(Space::l);
    rows->addWidget(m_bottom);
    rows->addStretch(1);
    m_observer = new LiveScrollPositionObserver(m_content, LiveScrollPolicy::nearBottomThreshold);
    setPage(m_feedArea, m_content);
    m_content->setAutoFillBackground(false);

    m_jump = new JumpToLatestButton(u"Jump to latest answer"_s, u"copilot.feed.jumpToLatest"_s, this);
    m_jump->hide();
    connect(m_jump, &QAbstractButton::clicked, m_scroller, &AnswerFeedScroller::jumpToLatest);
    connect(
        m_observer, &LiveScrollPositionObserver::nearBottomChanged, m_scroller, &AnswerFeedScroller::setFollowsLatest);
    connect(m_scroller, &AnswerFeedScroller::followsLatestChanged, this, [this](bool follows) {
        m_observer->setNearBottom(follows);
        updateJumpButton();
    });
    QScrollBar *bar = m_feedArea->verticalScrollBar();
    connect(bar, &QAbstractSlider::actionTriggered, m_scroller, &AnswerFeedScroller::readerScrolled);
    connect(bar, &QAbstractSlider::valueChanged, this, &ResponseView::updateJumpButton);
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
        updateJumpButton();
        // Rows that grow after the change that scrolled (text laid out late, a block shown on the
        // next turn) would otherwise push what is followed out of view.
        if (!showsEmptyState())
            m_scroller->contentResized(m_seen.streaming);
    });
    connect(m_scroller, &AnswerFeedScroller::scrollToBottomRequested, this, &ResponseView::scrollToBottom);
    connect(m_scroller, &AnswerFeedScroller::scrollToHeadRequested, this, &ResponseView::scrollToHead);

    const auto onChange = [this] { sync(); };
    m_notifiers << feed.bindableLayout().addNotifier(onChange) << feed.bindableAnswer().addNotifier(onChange)
                << feed.bindableStreaming().addNotifier(onChange) << feed.bindableAnswerID().addNotifier(onChange)
                << feed.bindableWorkflowSteps().addNotifier(onChange) << feed.bindableActivity().addNotifier(onChange)
                << feed.bindableFollowUpPrompts().addNotifier(onChange)
                << feed.bindableSubmittedPromptPreview().addNotifier(onChange)
                << feed.bindableAnswerPrompt().addNotifier(onChange)
                << feed.bindableHistoryCount().addNotifier(onChange)
                << feed.bindableSuggestionCount().addNotifier(onChange);
    // A retry that begins or ends changes which failed checks offer theirs.
    m_notifiers << presentation.answer().bindableResearchRetryProviderID().addNotifier([this] {
        if (m_trace)
            m_trace->retryAvailabilityChanged();
    });
    sync();
}

ResponseView::~ResponseView() = default;

bool ResponseView::showsEmptyState() const
{
    return m_pages->currentWidget() == m_emptyArea;
}

void ResponseView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void ResponseView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A feed that went away (the pane folded, another tab) scrolls nothing later.
    m_scroller->feedHidden();
}

void ResponseView::updateJumpButton()
{
    const QScrollBar *bar = m_feedArea->verticalScrollBar();
    const bool shown = !showsEmptyState() && m_scroller->offersJump(double(bar->maximum() - bar->value()));
    if (shown == !m_jump->isHidden())
        return;
    m_jump->setVisible(shown);
    placeJumpButton();
}

void ResponseView::placeJumpButton()
{
    m_jump->adjustSize();
    m_jump->move(width() - m_jump->width() - Space::l, height() - m_jump->height() - Space::l);
    m_jump->raise();
}

void ResponseView::sync()
{
    AnswerFeedFacade &feed = m_presentation.answerFeed();
    const AnswerFeed::Layout layout = feed.layout();
    applyLayout(layout);

    Seen now { .feedShown = !layout.empty,
        .answer = feed.answer(),
        .streaming = feed.streaming(),
        .submitted = feed.submittedPromptPreview(),
        .followUps = int(feed.followUpPrompts().size()),
        .suggestions = feed.suggestionCount(),
        .answerPrompt = feed.answerPrompt(),
        .history = feed.historyCount(),
        .answerID = feed.answerID() };
    const Seen before = std::exchange(m_seen, now);
    if (!now.feedShown) {
        // Nothing is watched while the empty state shows; a scroll still pending goes.
        if (before.feedShown)
            m_scroller->feedHidden();
        m_jump->hide();
        return;
    }
    // A new answer that replaced one still streaming begins a stream of its own.
    if (now.streaming != before.streaming || (now.streaming && now.answerID != before.answerID))
        m_scroller->streamingChanged(now.streaming);
    if (now.submitted != before.submitted && now.submitted)
        m_scroller->promptSubmitted();
    if (now.answer != before.answer)
        m_scroller->answerChanged(now.streaming);
    if (now.followUps != before.followUps || now.suggestions != before.suggestions
        || now.answerPrompt != before.answerPrompt || now.history != before.history)
        m_scroller->schedule(false);
    updateJumpButton();
}

void ResponseView::applyLayout(const AnswerFeed::Layout &layout)
{
    AnswerFeedFacade &feed = m_presentation.answerFeed();
    if (layout.empty) {
        applyEmptyState(layout.starters);
        m_pages->setCurrentWidget(m_emptyArea);
        return;
    }
    m_pages->setCurrentWidget(m_feedArea);
    applyArchived(layout.archived);

    const AnswerFeed::LiveRows &live = layout.live;
    m_question->setPrompt(live.question.value_or(QString()));
    m_questionRow->setVisible(live.question.has_value());
    static_cast<ClarificationStatusRow *>(m_statusUnderQuestion)
        ->setStatus(live.underQuestion, feed.pendingClarification(), m_presentation.composer());

    // A new answer gets a fresh trace panel, folded.
    if (!m_trace || m_trace->property("answerID").toUuid() != feed.answerID()) {
        delete m_trace;
        CommandsFacade *commands = &m_presentation.commands();
        AnswerFacade *answers = &m_presentation.answer();
        m_trace = new WorkflowTracePanel(
            { .steps = feed.workflowSteps(),
                .streaming = feed.streaming(),
                .activity = feed.activity(),
                .onStop = [commands] { commands->stopAnswer(); },
                .canRetry = [answers](const QString &id) { return answers->canRetryResearch(id); },
                .onRetry = [answers](const QString &id) { answers->retryResearch(id); } },
            m_content);
        m_trace->setProperty("answerID", feed.answerID());
        m_traceRow->addWidget(m_trace);
    } else {
        m_trace->setTrace(feed.workflowSteps(), feed.streaming(), feed.activity());
    }

    m_failureRow->setVisible(live.failureStrip);
    m_response->setText(feed.answer());
    m_refineRow->setVisible(live.refineControls);
    m_actionsRow->setVisible(live.actionsRow);
    m_followUps->setPrompts(live.followUpPrompts ? feed.followUpPrompts() : QList<QuickPrompt>());
    m_followUpsRow->setVisible(live.followUpPrompts);
    if (live.followUpDraft)
        m_draft->setDraft(*live.followUpDraft);
    m_draftRow->setVisible(live.followUpDraft.has_value());
    m_caretRow->setVisible(live.typingCaret);
    m_submitted->setPrompt(live.submittedPrompt.value_or(QString()));
    m_submittedRow->setVisible(live.submittedPrompt.has_value());
    static_cast<ClarificationStatusRow *>(m_statusUnderSubmitted)
        ->setStatus(live.underSubmitted, feed.pendingClarification(), m_presentation.composer());
}

void ResponseView::applyArchived(const QList<AnswerFeed::ArchivedBlock> &archived)
{
    // The same list as last time (a live delta) leaves the blocks as they are.
    if (archived == m_shownArchived && m_archived.size() == archived.size())
        return;
    m_shownArchived = archived;
    // Blocks are keyed by exchange id: one whose exchange is unchanged stays as it is.
    QHash<QUuid, ArchivedExchangeBlock *> shown;
    for (ArchivedExchangeBlock *block : std::as_const(m_archived))
        shown.insert(block->block().exchange.id, block);
    QList<ArchivedExchangeBlock *> next;
    QList<QWidget *> column;
    for (const AnswerFeed::ArchivedBlock &wanted : archived) {
        ArchivedExchangeBlock *block = shown.take(wanted.exchange.id);
        if (block && !(block->block() == wanted)) {
            delete block;
            block = nullptr;
        }
        if (!block)
            block = new ArchivedExchangeBlock(
                m_presentation.answerFeed(), m_presentation.answer(), wanted, m_archivedColumn);
        block->show();
        next.append(block);
        column.append(block);
    }
    qDeleteAll(shown);
    m_archived = next;
    static_cast<ArchivedColumn *>(m_archivedColumn)->setBlocks(column);
}

void ResponseView::applyEmptyState(const QList<ImportedCallStarters::Starter> &starters)
{
    if (m_shownStarters == starters)
        return;
    m_shownStarters = starters;
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    outer->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(Space::m);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(Space::xs);
    if (starters.isEmpty()) {
        page->setObjectName(u"copilot.feed.generic"_s);
        column->addWidget(new SparkleBadge(page), 0, Qt::AlignHCenter);
        texts->addWidget(centredLine(u"Ask the assistant"_s, Typo::headline, Theme::ink, page));
        ThemedLabel *line = centredLine(
            u"Pick a prompt below to turn the live conversation into agendas, action items, answers, and more."_s,
            Typo::callout, Theme::inkSecondary, page);
        // At most 260 wide, narrower in a narrow pane; wrapped to the width it gets.
        line->setMaximumWidth(260);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *centred = new QHBoxLayout;
        centred->addStretch(1);
        centred->addWidget(line, 8);
        centred->addStretch(1);
        texts->addLayout(centred);
        column->addLayout(texts);
    } else {
        page->setObjectName(u"copilot.feed.starters"_s);
        texts->addWidget(centredLine(u"Worth asking about this call"_s, Typo::headline, Theme::ink, page));
        texts->addWidget(
            centredLine(u"Nobody has asked anything about it yet."_s, Typo::callout, Theme::inkSecondary, page));
        column->addLayout(texts);
        auto *buttons = new QWidget(page);
        buttons->setMaximumWidth(320);
        buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *list = new QVBoxLayout(buttons);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(Space::xs);
        AnswerFeedFacade *feed = &m_presentation.answerFeed();
        for (const ImportedCallStarters::Starter &starter : starters) {
            auto *button = new StarterButton(starter, buttons);
            connect(button, &QAbstractButton::clicked, feed, [feed, id = starter.promptID] { feed->runStarter(id); });
            list->addWidget(button);
        }
        auto *centred = new QHBoxLayout;
        centred->addStretch(1);
        centred->addWidget(buttons, 4);
        centred->addStretch(1);
        column->addLayout(centred);
    }
    outer->addLayout(column);
    outer->addStretch(1);
    delete m_emptyArea->takeWidget();
    setPage(m_emptyArea, page);
    // The scroll area fills what it is given; the pane's own background shows through.
    page->setAutoFillBackground(false);
}

void ResponseView::settleContent()
{
    // The rows of the change that asked for a scroll are laid out first, and the content takes
    // its new height now rather than on the scroll area's next turn, so the range is current.
    // Each nested layout posts its parent's request as it settles: one pass per level.
    for (int level = 0; level < 4; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int width = m_feedArea->viewport()->width();
    const int height
        = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    m_content->resize(width, std::max(height, m_feedArea->viewport()->height()));
}

void ResponseView::scrollToBottom()
{
    settleContent();
    QScrollBar *bar = m_feedArea->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ResponseView::scrollToHead()
{
    settleContent();
    m_feedArea->verticalScrollBar()->setValue(m_head->mapTo(m_content, QPoint()).y());
}

} // namespace velmora

#include "moc_AIResponseView.cpp"
