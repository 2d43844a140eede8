/*
 * Shows either the transcript's text or the reason it is empty, with a jump button and a selection
 * bar floating above. The text widget reports a selection to the transcript facade, the facade
 * announces the quote, and only that announcement moves the bar, so the facade holds the one state
 * that counts. Row changes in the model decide between text and empty state. Renaming a speaker
 * runs in a window-modal prompt whose name and field are kept in members until it finishes.
 */
#include "TranscriptView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TranscriptFacade.h"
#include "Presentation/TranscriptModel.h"
#include "Views/JumpToLatestButton.h"
#include "Views/SelectableTranscriptText.h"
#include "Views/ThemedWidgets.h"
#include "Views/TranscriptEmptyStateView.h"
#include "Views/TranscriptSelectionBar.h"

#include <QDialog>
#include <QLineEdit>
#include <QShowEvent>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace velmora {

// The presentation is kept by reference and must outlive the view.
TranscriptView::TranscriptView(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_empty(new TranscriptEmptyStateView(this))
    , m_text(new SelectableTranscriptText(*presentation.transcript().model(), this))
    , m_jump(new JumpToLatestButton(u"Jump to latest transcript"_s, u"transcript.jumpToLatest"_s, this))
    , m_bar(new TranscriptSelectionBar(this))
    , m_barMotion(new QVariantAnimation(this))
{
    setObjectName(u"transcript.view"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both share one layout and showContentOrEmptyState shows one at a time. The jump button and
    // the bar stay out of it, as placeOverlays moves them by hand.
    layout->addWidget(m_empty);
    layout->addWidget(m_text);

    TranscriptFacade &transcript = presentation.transcript();
    connect(m_text, &SelectableTranscriptText::followsLatestChanged, this, [this] { showContentOrEmptyState(); });
    connect(m_jump, &QAbstractButton::clicked, this, [this] { m_text->setFollowsLatest(true); });
    connect(m_text, &SelectableTranscriptText::selectionQuoteChanged, &transcript, &TranscriptFacade::updateSelection);
    connect(m_text, &SelectableTranscriptText::askAboutSelectionRequested, &transcript,
        &TranscriptFacade::askAboutSelection);
    connect(m_text, &SelectableTranscriptText::renameSpeakerRequested, this, &TranscriptView::beginRenaming);
    connect(m_bar, &TranscriptSelectionBar::askRequested, &transcript, &TranscriptFacade::askAboutSelection);
    connect(m_bar, &TranscriptSelectionBar::clearRequested, this, [this] {
        m_presentation.transcript().clearSelection();
        // The highlight goes too, so selecting the same words again brings the bar back.
        QTextCursor cursor = m_text->textCursor();
        cursor.clearSelection();
        m_text->setTextCursor(cursor);
    });

    // The bar slides up from the bottom edge and back down as the selection comes and goes.
    m_barMotion->setDuration(Motion::spring.durationMs);
    m_barMotion->setEasingCurve(Motion::spring.curve);
    // The animation's value is how far the bar has come up: 0 is below the edge, 1 is at rest.
    m_barMotion->setStartValue(0.0);
    m_barMotion->setEndValue(1.0);
    connect(m_barMotion, &QVariantAnimation::valueChanged, this, [this] { placeOverlays(); });
    connect(m_barMotion, &QVariantAnimation::finished, this, [this] {
        // Only the way down ends in hiding; after the way up the bar must stay.
        if (m_barMotion->direction() == QAbstractAnimation::Backward)
            m_bar->hide();
    });
    // Hidden before the first followSelection, which then returns early when nothing is selected
    // and shows the bar when a quote is already there.
    m_bar->hide();
    connect(&transcript, &TranscriptFacade::selectedQuoteChanged, this, &TranscriptView::followSelection);
    followSelection();

    connect(&transcript, &TranscriptFacade::emptyStateChanged, this,
        [this] { m_empty->setPresentation(m_presentation.transcript().emptyState()); });
    m_empty->setPresentation(transcript.emptyState());
    TranscriptModel *model = transcript.model();
    // These two signals share one signature and can be looped over; modelReset has another and is
    // connected on its own.
    for (const auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(model, signal, this, [this] { showContentOrEmptyState(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { showContentOrEmptyState(); });
    showContentOrEmptyState();
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::showContentOrEmptyState()
{
    const bool empty = m_presentation.transcript().model()->rowCount() == 0;
    m_empty->setVisible(empty);
    m_text->setVisible(!empty);
    // Offered only when there is text and the view no longer follows its end.
    m_jump->setVisible(!empty && !m_text->followsLatest());
    placeOverlays();
}

void TranscriptView::followSelection()
{
    const bool shown = !m_presentation.transcript().selectedQuote().isEmpty();
    const auto direction = shown ? QAbstractAnimation::Forward : QAbstractAnimation::Backward;
    if (shown)
        m_bar->show();
    else if (m_bar->isHidden())
        return;
    // Without motion, or while the view is off screen, the bar goes straight to its end state.
    if (Motion::reduceMotion() || !isVisible()) {
        // Stopping part way does not emit finished, so the handler that hides the bar will not run
        // and the visibility is set by hand below.
        m_barMotion->stop();
        m_barMotion->setCurrentTime(shown ? m_barMotion->duration() : 0);
        m_bar->setVisible(shown);
        // Placed explicitly, since valueChanged stays silent when the value was already at that
        // end.
        placeOverlays();
        return;
    }
    if (m_barMotion->state() == QAbstractAnimation::Running && m_barMotion->direction() == direction)
        return;
    // Turning a running animation lets the bar reverse from where it is, without a jump. One that
    // is not running is started and begins at the end its direction sets out from.
    m_barMotion->setDirection(direction);
    if (m_barMotion->state() != QAbstractAnimation::Running)
        m_barMotion->start();
}

void TranscriptView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each time the tab comes on screen; the window coming back from the taskbar is no new look.
    if (!event->spontaneous())
        m_presentation.navigation().reportSurfaceOpened(AnalyticsEvent::Surface::transcript);
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

// Safe to call at any time, as it works only from current sizes and the animation's value;
// resizes, content changes and each animation step all come here.
void TranscriptView::placeOverlays()
{
    m_jump->adjustSize();
    m_jump->move(width() - m_jump->width() - Space::l, height() - m_jump->height() - Space::l);
    m_jump->raise();

    m_bar->adjustSize();
    const double progress = m_barMotion->currentValue().toDouble();
    const int rest = height() - m_bar->height() - Space::l;
    const int below = height();
    // Moves between just out of sight and the resting place. With rest at 540 and below at 600, a
    // progress of 0.25 gives 540 + 45, so 585.
    m_bar->move((width() - m_bar->width()) / 2, rest + int((below - rest) * (1.0 - progress)));
    // Raised after the jump button, so the bar lies on top where the two overlap.
    m_bar->raise();
}

void TranscriptView::beginRenaming(const QString &speaker)
{
    // Only one prompt at a time. Rejecting the old one runs its finished handler at once, which
    // clears the rename members, so the new speaker must be stored after this and not before.
    if (m_renamePrompt)
        m_renamePrompt->reject();
    m_renamingSpeaker = speaker;

    auto *prompt = new QDialog(this);
    prompt->setObjectName(u"transcript.rename"_s);
    prompt->setWindowTitle(u"Rename speaker"_s);
    prompt->setAccessibleName(u"Rename speaker"_s);
    prompt->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, so the finished handler has to let go of the pointers
    // to it and its field.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(prompt);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::l);
    column->setSpacing(Space::m);
    auto *title = new ThemedLabel(u"Rename speaker"_s, Typo::headline, Theme::ink, prompt);
    column->addWidget(title);
    auto *message = new ThemedLabel(
        u"Every \"%1\" line becomes this name — in the transcript and in what the AI sees."_s.arg(speaker),
        Typo::callout, Theme::inkSecondary, prompt);
    message->setObjectName(u"transcript.rename.message"_s);
    message->setWordWrap(true);
    column->addWidget(message);
    auto *label = new ThemedLabel(u"Name"_s, Typo::caption, Theme::inkSecondary, prompt);
    column->addWidget(label);
    m_renameField = new QLineEdit(speaker, prompt);
    m_renameField->setObjectName(u"transcript.rename.name"_s);
    m_renameField->setAccessibleName(u"Name"_s);
    // The old name starts out selected, so typing replaces it.
    m_renameField->selectAll();
    label->setBuddy(m_renameField);
    column->addWidget(m_renameField);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Space::s);
    buttons->addStretch();
    auto *cancel = new StyledButton(QuietButtonStyle { false }, u"Cancel"_s, u"transcript.rename.cancel"_s, prompt);
    auto *rename = new StyledButton(PrimaryButtonStyle {}, u"Rename"_s, u"transcript.rename.confirm"_s, prompt);
    buttons->addWidget(cancel);
    buttons->addWidget(rename);
    column->addLayout(buttons);
    prompt->setMinimumWidth(360);

    // Return renames, Escape cancels; the rename runs before the prompt goes.
    connect(m_renameField, &QLineEdit::returnPressed, rename, &QAbstractButton::click);
    connect(rename, &QAbstractButton::clicked, prompt, [this, prompt] {
        // Must come before accept(), whose finished signal clears the speaker and the field that
        // the rename reads.
        applyRename();
        prompt->accept();
    });
    connect(cancel, &QAbstractButton::clicked, prompt, &QDialog::reject);
    connect(prompt, &QDialog::finished, this, [this, prompt] {
        // A prompt that is no longer the current one must not clear the state of its successor.
        if (m_renamePrompt != prompt)
            return;
        m_renamingSpeaker.reset();
        m_renamePrompt = nullptr;
        m_renameField = nullptr;
    });
    m_renamePrompt = prompt;
    // Returns at once instead of waiting for an answer; the result arrives through the connections
    // above.
    prompt->open();
    m_renameField->setFocus();
}

void TranscriptView::applyRename()
{
    if (!m_renamingSpeaker || !m_renameField)
        return;
    // Takes the name out of the member before the call, so a second trigger for the same prompt
    // finds it empty and does nothing.
    const QString oldName = *std::exchange(m_renamingSpeaker, std::nullopt);
    // The new name is passed on exactly as typed, with no trimming or check here for empty or
    // unchanged text.
    m_presentation.transcript().renameSpeaker(oldName, m_renameField->text());
}

} // namespace velmora

#include "moc_TranscriptView.cpp"
