/*
 * Builds the question box and keeps three copies of its state in step: the text in the field, the
 * text in the composer facade, and the attachment feedback shown as chips. Typing flows from the
 * field to the facade and on to the send button; dictation and handed drafts flow back into the
 * field through property notifiers. Picked files are first staged as feedback items, then passed
 * to the facade, whose answer settles or removes those items by id. One round button serves both
 * sending and stopping, so followState decides its role and followText fills in the sending look
 * only while no answer streams. The strip is rebuilt from the facade and the feedback on each
 * change, with only the image chips and the transcribing row carried over.
 */
#include "Views/Live/AskComposer.h"

#include "Context/ContextFolder.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Models/QuickPrompt.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/AskComposerText.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Views/FilePicking.h"
#include "Views/Live/AttachmentChips.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

namespace Text = AskComposerText;

constexpr int controlSide = 28;
constexpr int stripHeight = 60;
// Past this many wrapped lines fitEditor stops growing the field and lets it scroll instead.
constexpr int maximumLines = 6;

// A symbol's tinted picture, drawn again only when the symbol, colour or scale changes: a
// keystroke repaints the row, and the picture comes from a vector file.
class TintedSymbol
{
public:
    // Holds a single picture, so the returned reference is good until the next call with other
    // arguments overwrites it. The initial side and ratio of 0 match no real request, so the first
    // call draws.
    const QPixmap &get(const QString &symbol, int side, const QColor &color, qreal ratio)
    {
        if (symbol != m_symbol || side != m_side || color != m_color || ratio != m_ratio) {
            m_symbol = symbol;
            m_side = side;
            m_color = color;
            m_ratio = ratio;
            m_picture = Icons::tinted(symbol, side, color, ratio);
        }
        return m_picture;
    }

private:
    QString m_symbol;
    int m_side = 0;
    QColor m_color;
    qreal m_ratio = 0;
    QPixmap m_picture;
};

// A round control drawn from tokens: a filled disc and a symbol in it.
class RoundButton final : public QAbstractButton
{
public:
    // Focus comes by Tab alone, so a mouse click on the button leaves the caret in the question
    // field.
    explicit RoundButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(controlSide, controlSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    struct Look
    {
        DynamicColor fill;
        QString symbol;
        // Theme colours are resolved at paint time against the widget; a missing ink is painted as
        // plain white instead.
        std::optional<DynamicColor> ink; // none: white
        int symbolSide;
        bool operator==(const Look &) const = default;
    };
    // Called on every keystroke through followText; an equal look returns early, so typing inside
    // an already sendable question does not repaint the disc.
    void setLook(const Look &look)
    {
        if (m_look == look)
            return;
        m_look = look;
        update();
    }
    const Look &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.fill.resolve(this));
        painter.drawEllipse(QRectF(rect()));
        const QColor ink = m_look.ink ? m_look.ink->resolve(this) : QColor(Qt::white);
        const QPixmap &symbol = m_symbol.get(m_look.symbol, m_look.symbolSide, ink, devicePixelRatioF());
        // Centring uses the logical size, not the pixel count: a 13-unit picture at ratio 2 has 26
        // pixels but is placed at (28 - 13) / 2 = 7.5.
        const QSizeF side = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - side.width()) / 2, (height() - side.height()) / 2), symbol);
    }

private:
    Look m_look { Theme::surfaceHover, u"arrow.up"_s, Theme::inkTertiary, 13 };
    TintedSymbol m_symbol;
};

// Dictation: a tinted disc, while listening a ring that grows with the microphone level, and the
// symbol, or a spinner while the take is transcribed.
class DictationButton final : public QAbstractButton
{
public:
    // The spinner is a child widget placed by hand at (28 - 16) / 2 = 6 from the left and top,
    // since the button has no layout. It starts hidden, and follow alone shows it.
    explicit DictationButton(QWidget *parent)
        : QAbstractButton(parent)
        , m_spinner(new ActivitySpinner(16, Theme::inkSecondary, this))
    {
        setFixedSize(controlSide, controlSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        m_spinner->move((controlSide - 16) / 2, (controlSide - 16) / 2);
        m_spinner->hide();
    }

    // Takes the whole dictation state at once so that ring, spinner, enabled state and spoken name
    // cannot disagree. While a take is transcribed the button is disabled, so clicks cannot toggle
    // dictation until that ends. It repaints unconditionally because the level changes the ring
    // even when the flags stay the same.
    void follow(const Text::Dictation &dictation, float level)
    {
        m_dictation = dictation;
        m_ringScale = Text::listeningRingScale(level);
        m_spinner->setVisible(dictation.transcribing);
        setEnabled(!dictation.transcribing);
        setAccessibleName(Text::dictationAccessibleName(dictation));
        setToolTip(Text::dictationHelp(dictation));
        update();
    }
    double ringScale() const { return m_ringScale; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool active = m_dictation.active();
        QColor disc = (active ? Theme::recordRed : Theme::surfaceHover).resolve(this);
        if (active)
            disc.setAlphaF(0.16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        const QRectF bounds(rect());
        painter.drawEllipse(bounds);
        // The ring follows listening alone, while the red tint follows the wider active state, so
        // the disc can be red without a ring. At scale 1.0 the radius is 14 - 0.75 = 13.25, and
        // half of the 1.5 pen brings the outer edge to exactly 14, the rim of the disc.
        if (m_dictation.listening) {
            QColor ring = Theme::recordRed.resolve(this);
            ring.setAlphaF(0.55);
            painter.setPen(QPen(ring, 1.5));
            painter.setBrush(Qt::NoBrush);
            // Drawn inside the edge at rest; the widget's bounds clip what grows past them.
            const double radius = (controlSide / 2.0 - 0.75) * m_ringScale;
            painter.drawEllipse(bounds.center(), radius, radius);
        }
        const QString symbol = Text::dictationSymbol(m_dictation);
        // With no symbol the middle of the disc stays clear, and the tinted picture is not
        // requested.
        if (symbol.isEmpty())
            return;
        const QColor ink = (active ? Theme::recordRed : Theme::inkSecondary).resolve(this);
        const QPixmap &picture = m_symbol.get(symbol, 14, ink, devicePixelRatioF());
        const QSizeF side = picture.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - side.width()) / 2, (height() - side.height()) / 2), picture);
    }

private:
    ActivitySpinner *m_spinner;
    TintedSymbol m_symbol;
    Text::Dictation m_dictation;
    double m_ringScale = 1.0;
};

// The framed input row: a surface fill whose outline takes the accent while the field has focus.
class InputRow final : public QWidget
{
public:
    explicit InputRow(QWidget *parent)
        : QWidget(parent)
    { }
    // Driven by the focus events that AskComposer::eventFilter sees on the field, because the row
    // itself never holds the focus shown here.
    void setFocused(bool focused)
    {
        if (m_focused == focused)
            return;
        m_focused = focused;
        update();
    }
    bool focused() const { return m_focused; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor outline = (m_focused ? Theme::accent : Theme::hairline).resolve(this);
        if (m_focused)
            outline.setAlphaF(0.45);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Theme::surface.resolve(this));
        // The half-unit inset puts the centre of the 1-wide pen inside the widget, so the outline
        // is not cut in half at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::l, Radius::l);
    }

private:
    bool m_focused = false;
};

// The question box: no frame of its own, over the row's fill.
class ComposerField final : public QPlainTextEdit
{
public:
    explicit ComposerField(QWidget *parent)
        : QPlainTextEdit(parent)
    { }

    // The field is one line high until text arrives, and a placeholder wrapped onto a second line
    // would be cut mid-sentence: it is shortened with an ellipsis to the width instead.
    void setFullPlaceholder(const QString &text)
    {
        // The full text is kept because each resize shortens it afresh; shortening the already
        // shortened text could never bring words back when the field widens. The accessible
        // description gets the full wording too.
        m_placeholder = text;
        setAccessibleDescription(text);
        fitPlaceholder();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        followFieldTokens(this);
        QPlainTextEdit::paintEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitPlaceholder();
    }

private:
    void fitPlaceholder()
    {
        // The room is the viewport less both document margins and 2 spare units: with a margin of
        // 2, a viewport 120 wide leaves 120 - 4 - 2 = 114. Before the field has a usable width the
        // room is zero or negative, and the text is set whole until a resize corrects it.
        const int room = viewport()->width() - 2 * int(std::ceil(document()->documentMargin())) - 2;
        const QString shown = room > 0 ? fontMetrics().elidedText(m_placeholder, Qt::ElideRight, room) : m_placeholder;
        // Setting the same placeholder again is skipped, since this runs on every resize and every
        // dictation level change.
        if (shown != placeholderText())
            setPlaceholderText(shown);
    }

    QString m_placeholder;
};

// The name filters of the picker for images, audio or video: every type of the family that the
// system knows, so the picker shows exactly those files.
QStringList familyFilters(AttachKind kind)
{
    // Images are matched by what the installed image readers can decode, so an image type the
    // system knows but Qt cannot read is left out. Audio and video go by the MIME name prefix
    // alone, which says nothing about decoding.
    QStringList patterns;
    if (kind == AttachKind::image) {
        QMimeDatabase database;
        for (const QByteArray &name : QImageReader::supportedMimeTypes())
            patterns += database.mimeTypeForName(QString::fromLatin1(name)).globPatterns();
    } else {
        const QString family = kind == AttachKind::audio ? u"audio/"_s : u"video/"_s;
        for (const QMimeType &type : QMimeDatabase().allMimeTypes())
            if (type.name().startsWith(family))
                patterns += type.globPatterns();
    }
    // Different MIME types can share a pattern, so repeats are dropped before joining. The result
    // has the form QFileDialog parses, a title and then space-separated patterns in parentheses,
    // such as Images (*.png *.jpg).
    patterns.removeDuplicates();
    const QString title = kind == AttachKind::image ? u"Images"_s : kind == AttachKind::audio ? u"Audio"_s : u"Video"_s;
    return { title + u" ("_s + patterns.join(u' ') + u")"_s };
}

} // namespace

// Builds the widgets first, then the connections and notifiers, and last copies the facade's
// present state into them, because a notifier reports only later changes. The presentation is held
// by reference and must outlive this widget. onSaveAsPrompt is called without a check, so it has
// to be callable.
AskComposer::AskComposer(
    Presentation &presentation, std::function<void(const QString &)> onSaveAsPrompt, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_composer(presentation.composer())
    , m_onSaveAsPrompt(std::move(onSaveAsPrompt))
{
    setObjectName(u"composer"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    // The attachment strip: a row that scrolls sideways without indicators.
    m_strip = new QScrollArea(this);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setFixedHeight(stripHeight);
    // The row keeps the width of its chips; the strip scrolls over it.
    m_strip->setWidgetResizable(false);
    m_strip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_strip->viewport()->setAutoFillBackground(false);
    m_stripContent = new QWidget(m_strip);
    m_stripContent->setAutoFillBackground(false);
    m_stripRow = new QHBoxLayout(m_stripContent);
    // The content widget takes its size from the layout, so it grows and shrinks with the chips.
    // The scroll area does not resize it, so without this constraint added chips would not widen
    // it.
    m_stripRow->setSizeConstraint(QLayout::SetFixedSize);
    m_stripRow->setContentsMargins(2, 0, 2, 0);
    m_stripRow->setSpacing(Space::s);
    // Made once and kept for the composer's lifetime; rebuildStrip takes it out of the row and
    // puts it back at the end, so its spinner is not restarted with every change of the chips.
    m_transcribing = new QWidget(m_stripContent);
    {
        auto *row = new QHBoxLayout(m_transcribing);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::xs);
        row->addWidget(new ActivitySpinner(11, Theme::inkTertiary, m_transcribing), 0, Qt::AlignVCenter);
        row->addWidget(new ThemedLabel(u"Transcribing…"_s, Typo::caption, Theme::inkTertiary, m_transcribing), 0,
            Qt::AlignVCenter);
    }
    m_stripRow->addWidget(m_transcribing, 0, Qt::AlignVCenter);
    m_stripRow->addStretch(1);
    m_strip->setWidget(m_stripContent);
    column->addWidget(m_strip);

    auto *inputRow = new InputRow(this);
    m_inputRow = inputRow;
    auto *row = new QHBoxLayout(inputRow);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(Space::s);

    m_attach = new StyledButton(IconButtonStyle { double(controlSide) }, u"Attach"_s, QString(), inputRow);
    m_attach->setSymbol(u"plus"_s);
    m_attach->setToolTip(u"Attach an image, file, folder, audio, video — or insert a prompt"_s);
    m_menu = new QMenu(this);
    const auto addKind = [this](const QString &title, const QString &symbol, const QString &help, AttachKind kind) {
        QAction *action = m_menu->addAction(Icons::icon(symbol), title, this, [this, kind] { pick(kind); });
        action->setToolTip(help);
        return action;
    };
    addKind(u"Image"_s, u"photo"_s,
        u"Sent with your next question for the model to look at. Needs a model that supports images."_s,
        AttachKind::image);
    addKind(u"File — PDF, Word, Excel, PowerPoint…"_s, u"doc"_s, ComposerFacade::fileImportSummary(), AttachKind::file);
    addKind(u"Folder…"_s, u"folder.badge.plus"_s, QString(), AttachKind::folder);
    addKind(u"Audio"_s, u"waveform"_s, QString(), AttachKind::audio);
    addKind(u"Video"_s, u"film"_s, QString(), AttachKind::video);
    m_menu->setToolTipsVisible(true);
    m_menu->addSeparator();
    m_startingPrompts = m_menu->addMenu(Icons::icon(u"text.badge.star"_s), u"Start from a prompt"_s);
    m_saveAsPrompt = m_menu->addAction(Icons::icon(u"bookmark"_s), u"Save as a prompt…"_s, this,
        [this] { m_onSaveAsPrompt(m_editor->toPlainText()); });
    // The prompts are read anew each time the menu opens, so no notifier is needed to keep the
    // submenu current.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { rebuildStartingPrompts(); });
    connect(m_attach, &QAbstractButton::clicked, this,
        [this] { m_menu->popup(m_attach->mapToGlobal(QPoint(0, m_attach->height()))); });
    row->addWidget(m_attach, 0, Qt::AlignVCenter);

    m_editor = new ComposerField(inputRow);
    m_editor->setAccessibleName(u"Ask the copilot"_s);
    m_editor->setFont(Typo::font(Typo::body));
    m_editor->setFrameShape(QFrame::NoFrame);
    // Tab leaves the field rather than inserting a tab character, which is how the keyboard
    // reaches the dictation and send buttons.
    m_editor->setTabChangesFocus(true);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is fixed by fitEditor, so the layout may stretch the field sideways only.
    m_editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_editor->document()->setDocumentMargin(2);
    // Return, Escape, resizes and focus changes of the field are handled in eventFilter, ahead of
    // the editor's own handling.
    m_editor->installEventFilter(this);
    // The copilot column is narrow: the box gives way before the buttons do.
    m_editor->setMinimumWidth(120);
    row->addWidget(m_editor, 1, Qt::AlignVCenter);

    auto *dictate = new DictationButton(inputRow);
    m_dictate = dictate;
    row->addWidget(m_dictate, 0, Qt::AlignVCenter);
    m_send = new RoundButton(inputRow);
    row->addWidget(m_send, 0, Qt::AlignVCenter);
    column->addWidget(inputRow);

    // Escape belongs to the stop control, which exists only while an answer streams.
    m_escape
        = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &AskComposer::stop, Qt::WidgetWithChildrenShortcut);

    // The role is read at the moment of the click, so the button acts on the current state even if
    // its look has yet to change.
    connect(m_send, &QAbstractButton::clicked, this, [this] { streaming() ? stop() : ask(); });
    connect(m_dictate, &QAbstractButton::clicked, &m_composer, &ComposerFacade::toggleDictation);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        // The facade's copy follows the field; its notifier then has nothing to bring back.
        m_text = m_editor->toPlainText();
        // m_text must already hold the new text here. Setting the property can run the notifier
        // below at once, and with an old m_text it would replace the field's text in the middle of
        // an edit and throw the cursor to the end.
        m_composer.setComposerText(m_text);
        followText();
    });
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        &AskComposer::fitEditor);
    // Dictation appends to the facade's copy of the text.
    m_notifiers << m_composer.bindableComposerText().addNotifier([this] {
        // A difference means the text was changed from outside the field. Setting it fires
        // textChanged, which updates m_text and writes the same text back to the facade, so the
        // exchange ends after one round.
        if (m_composer.composerText() != m_text) {
            m_editor->setPlainText(m_composer.composerText());
            m_editor->moveCursor(QTextCursor::End);
        }
    });
    // A hidden composer leaves the draft with the facade, and showEvent collects it later.
    m_notifiers << m_composer.bindableComposerDraft().addNotifier([this] {
        if (isVisible())
            takeHandedDraft();
    });
    connect(&m_composer, &ComposerFacade::promptFocusRequested, this, [this] { m_editor->setFocus(); });

    const auto followStore = [this] { followState(); };
    // A notifier stays registered only as long as the object that addNotifier returns, so all of
    // them are kept in m_notifiers. The callbacks capture this and therefore must not outlast the
    // composer.
    m_notifiers << m_presentation.answer().bindableIsStreaming().addNotifier(followStore)
                << m_presentation.recording().bindablePhase().addNotifier(followStore)
                << m_composer.bindableDictationState().addNotifier(followStore)
                << m_composer.bindableCallDictationOpen().addNotifier(followStore)
                << m_composer.bindableDictationLevel().addNotifier(followStore)
                << m_composer.bindablePendingImages().addNotifier([this] {
                       // Images alone can make a question sendable, so the send button is judged
                       // again as well as the strip. Folders do not enter into canSend, and their
                       // notifier rebuilds the strip only.
                       followText();
                       rebuildStrip();
                   })
                << m_composer.bindableContextFolders().addNotifier([this] { rebuildStrip(); })
                << m_composer.bindableAttaching().addNotifier([this] { rebuildStrip(); })
                << m_composer.bindableContextFiles().addNotifier([this] {
                       // A file taken out of the call by any road also loses its ready chip here.
                       QList<QUuid> ids;
                       for (const ImportedContextFile &file : m_composer.contextFiles())
                           ids.append(file.id);
                       // Changes that leave the ids and their order alone end here, so the chips
                       // are not rebuilt for them.
                       if (ids == m_contextFileIDs)
                           return;
                       m_contextFileIDs = ids;
                       ComposerAttachmentFeedback next = m_feedback;
                       next.pruneReady(ids);
                       setFeedback(std::move(next));
                   });
    // Records the files already present, so the first notification is compared with the real
    // starting list and not with an empty one.
    for (const ImportedContextFile &file : m_composer.contextFiles())
        m_contextFileIDs.append(file.id);

    m_editor->setPlainText(m_composer.composerText());
    fitEditor();
    followText();
    followState();
    rebuildStrip();
}

AskComposer::~AskComposer()
{
    // The picker's parent is the window, not the composer, so it would otherwise stay open after
    // the composer is gone. The pointer is null once a closed picker has been deleted.
    if (m_picker)
        delete m_picker.data();
}

QWidget *AskComposer::attachmentStrip() const
{
    return m_strip;
}

// --- Keys ---

bool AskComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_editor)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Escape reaches the field when no shortcut took it (the window is not active).
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && streaming()) {
            stop();
            return true;
        }
        // Keys other than Return and Enter leave the switch and go on to the editor unchanged.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            break;
        // While an input method composes, Return is its own: nothing is sent or broken.
        if (preediting())
            return true;
        // Only Shift asks for a line break; Return with any other modifier sends. The event is
        // consumed even when ask declines, so a Return on an unsendable question adds no empty
        // line.
        if (key->modifiers() & Qt::ShiftModifier) {
            // A plain line break, never the editor's soft line separator.
            m_editor->textCursor().insertText(u"\n"_s);
            return true;
        }
        ask();
        return true;
    }
    // The filter sees the resize before the editor has handled it, so the line counts still belong
    // to the old width; the queued call runs afterwards. The height set by fitEditor leads back
    // here, and the chain stops because the second pass finds the height unchanged.
    case QEvent::Resize:
        // A new width wraps the text anew.
        QMetaObject::invokeMethod(this, &AskComposer::fitEditor, Qt::QueuedConnection);
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        static_cast<InputRow *>(m_inputRow)->setFocused(event->type() == QEvent::FocusIn);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Looks for uncommitted input method text in the cursor's block. That text lives in the block's
// layout and not in the document, so toPlainText would miss it.
bool AskComposer::preediting() const
{
    const QTextBlock block = m_editor->textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

void AskComposer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    takeHandedDraft();
}

// --- Sending ---

bool AskComposer::streaming() const
{
    return m_presentation.answer().isStreaming();
}

// Repeats the check behind the button's enabled state, because Return arrives here without passing
// the button. Importing attachments count in it as well as text and images. Clearing the field
// fires textChanged, which empties the facade's copy and resets the button.
void AskComposer::ask()
{
    const QString text = m_editor->toPlainText();
    if (!Text::canSend(text, !m_composer.pendingImages().isEmpty(), m_feedback.hasImportingItems()))
        return;
    // The store may refuse (images alone for a model that cannot read them): the text stays then.
    if (m_composer.ask(text))
        m_editor->clear();
}

void AskComposer::stop()
{
    // The answer may have ended between the key press or click and this call, in which case
    // nothing is sent.
    if (streaming())
        m_presentation.commands().stopAnswer();
}

// Fetches the draft from the facade and adds it below what the user has already typed, so nothing
// typed is lost. A field holding Why? and a draft Compare both become Why?, an empty line, then
// Compare both; a blank field takes the draft alone.
void AskComposer::takeHandedDraft()
{
    const std::optional<QString> handed = m_composer.takeComposerDraft();
    if (!handed || handed->isEmpty())
        return;
    const QString current = text::trimmed(m_editor->toPlainText());
    m_editor->setPlainText(current.isEmpty() ? *handed : current + u"\n\n"_s + *handed);
    m_editor->moveCursor(QTextCursor::End);
    m_editor->setFocus();
}

// The menu entry follows the text at all times, but the button is left alone while an answer
// streams, as it is then the stop control. followState calls this again when streaming ends, which
// catches up with whatever was typed meanwhile.
void AskComposer::followText()
{
    const QString &text = m_text;
    m_saveAsPrompt->setVisible(Text::offersSaveAsPrompt(text));
    if (streaming())
        return;
    const bool importing = m_feedback.hasImportingItems();
    const bool canSend = Text::canSend(text, !m_composer.pendingImages().isEmpty(), importing);
    auto *send = static_cast<RoundButton *>(m_send);
    send->setLook(canSend ? RoundButton::Look { Theme::accent, u"arrow.up"_s, Theme::onAccent, 13 }
                          : RoundButton::Look { Theme::surfaceHover, u"arrow.up"_s, Theme::inkTertiary, 13 });
    send->setEnabled(canSend);
    send->setAccessibleName(u"Send"_s);
    send->setToolTip(Text::sendHelp(canSend, importing));
}

void AskComposer::followState()
{
    const bool isStreaming = streaming();
    // Enabled only during an answer, so that at other times Escape stays free for whatever else
    // handles it.
    m_escape->setEnabled(isStreaming);
    if (isStreaming) {
        auto *send = static_cast<RoundButton *>(m_send);
        send->setLook({ Theme::danger, u"stop.fill"_s, std::nullopt, 11 });
        // The button may have been disabled because the field is empty, yet stopping has to be
        // possible regardless of the text.
        send->setEnabled(true);
        send->setAccessibleName(u"Stop the answer"_s);
        send->setToolTip(u"Stop this answer (esc)"_s);
    } else {
        followText();
    }
    // Gathers the flags from the dictation state, the call dictation and the recording phase into
    // one value, from which both the button and the placeholder take their wording. Listening and
    // transcribing come from one state, so they are never both set.
    Text::Dictation dictation;
    dictation.listening = m_composer.dictationState() == ComposerFacade::DictationState::listening;
    dictation.transcribing = m_composer.dictationState() == ComposerFacade::DictationState::transcribing;
    dictation.capturing = m_composer.callDictationOpen();
    dictation.callRecording = m_presentation.recording().phase() == RecordingFacade::Phase::recording;
    static_cast<DictationButton *>(m_dictate)->follow(dictation, m_composer.dictationLevel());
    static_cast<ComposerField *>(m_editor)->setFullPlaceholder(Text::placeholder(dictation));
}

// Sets the field's height to its wrapped lines, from one up to maximumLines. Nine lines give a
// height of six and a scroll bar as needed. With a line spacing of 17, a margin of 2 and no frame,
// six lines make 6 * 17 + 4 = 106.
void AskComposer::fitEditor()
{
    // The wrapped lines of the laid-out blocks; a block not laid out yet counts as one.
    int lines = 0;
    for (QTextBlock block = m_editor->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    m_editor->setVerticalScrollBarPolicy(lines > maximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int shown = std::clamp(lines, 1, maximumLines);
    const int height = shown * m_editor->fontMetrics().lineSpacing()
        + int(std::ceil(2 * m_editor->document()->documentMargin())) + 2 * m_editor->frameWidth();
    // Comparing first is what ends the loop of resize, queued refit and resize.
    if (height != m_editor->height())
        m_editor->setFixedHeight(height);
}

// --- Attachments ---

void AskComposer::setFeedback(ComposerAttachmentFeedback feedback)
{
    if (feedback == m_feedback)
        return;
    m_feedback = std::move(feedback);
    followText();
    rebuildStrip();
}

void AskComposer::rebuildStrip()
{
    const QList<Attachment> images = m_composer.pendingImages();
    const QList<ContextFolder> folders = m_composer.contextFolders();
    const bool attaching = m_composer.attaching();
    m_strip->setVisible(Text::showsStrip(images.size(), folders.size(), m_feedback.items.size(), attaching));
    m_transcribing->setVisible(Text::showsTranscribingRow(attaching, m_feedback.hasImportingMedia()));

    // Everything but the image chips is rebuilt; those keep their decoded thumbnails.
    while (m_stripRow->count() > 0) {
        QLayoutItem *item = m_stripRow->takeAt(0);
        QWidget *widget = item->widget();
        // Deleting the layout item frees only the item; its widget still belongs to the strip's
        // content and is dealt with separately below.
        delete item;
        if (widget && widget != m_transcribing && !qobject_cast<ImageChip *>(widget)) {
            // Out of sight now; deleted once the click that may have called this has returned.
            widget->hide();
            widget->deleteLater();
        }
    }
    // Chips of images still present are moved from m_imageChips to kept, so what stays behind
    // belongs to removed images. With chips A, B, C and images A, C, D, the chips A and C are
    // reused, D is created, and B is the leftover deleted below.
    QHash<QUuid, QPointer<ImageChip>> kept;
    for (const Attachment &image : images) {
        QPointer<ImageChip> chip = m_imageChips.take(image.id);
        if (!chip) {
            // The callback holds the id and not the image, which is a loop variable that is gone
            // by the time the chip is clicked.
            const QUuid id = image.id;
            chip = new ImageChip(
                image.name, image.imageData, [this, id] { m_composer.removeImage(id); }, m_stripContent);
        }
        m_stripRow->addWidget(chip, 0, Qt::AlignVCenter);
        kept.insert(image.id, chip);
    }
    for (const QPointer<ImageChip> &gone : std::as_const(m_imageChips))
        if (gone) {
            gone->hide();
            gone->deleteLater();
        }
    m_imageChips = std::move(kept);
    for (const ContextFolder &folder : folders) {
        const QUuid id = folder.id;
        auto *chip = new ComposerFolderChip(
            folder, [this, id] { m_composer.detachContextFolder(id); }, m_stripContent);
        m_stripRow->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Each chip's callback owns a copy of its item, since m_feedback may have been replaced by the
    // time of the click.
    for (const ComposerAttachmentFeedback::Item &item : m_feedback.items) {
        auto *chip = new ComposerAttachmentStatusChip(
            item, [this, item] { removeAttachment(item); }, m_stripContent);
        m_stripRow->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Added last, so the order in the strip is images, folders, feedback items, then the
    // transcribing row, with the stretch taking up what is left.
    m_stripRow->addWidget(m_transcribing, 0, Qt::AlignVCenter);
    m_stripRow->addStretch(1);
}

void AskComposer::rebuildStartingPrompts()
{
    m_saveAsPrompt->setVisible(Text::offersSaveAsPrompt(m_editor->toPlainText()));
    m_startingPrompts->clear();
    for (const QuickPrompt &prompt : m_composer.startingPrompts()) {
        const QString text = prompt.prompt;
        // The prompt's text is copied into the action because the list being walked does not last
        // beyond this function. Choosing a prompt replaces the field's content, unlike a handed
        // draft, which is appended.
        m_startingPrompts->addAction(Text::startingPromptTitle(prompt), this, [this, text] {
            m_editor->setPlainText(text);
            m_editor->moveCursor(QTextCursor::End);
            m_editor->setFocus();
        });
    }
}

// Opens a picker without blocking and passes its choice to importPicked. A picker still open from
// an earlier call is closed first, so m_picker refers to the latest one, and each deletes itself
// on closing.
void AskComposer::pick(AttachKind kind)
{
    if (m_picker)
        m_picker->close();
    auto *dialog = new QFileDialog(window());
    m_picker = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    switch (kind.value) {
    case AttachKind::folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case AttachKind::file:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        offerContextFileTypes(dialog);
        break;
    case AttachKind::image:
    case AttachKind::audio:
    case AttachKind::video:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setNameFilters(familyFilters(kind));
        break;
    }
    // The dialog belongs to the window and can outlast the composer, so the callback checks a
    // guarded pointer before using it.
    const QPointer<AskComposer> self(this);
    onFilesPicked(dialog, this, [self, kind](const QList<QUrl> &urls) {
        if (self)
            self->importPicked(kind, urls);
    });
    dialog->open();
}

void AskComposer::importPicked(AttachKind kind, const QList<QUrl> &picked)
{
    // One folder at a time.
    const QList<QUrl> urls = kind == AttachKind::folder ? picked.mid(0, 1) : picked;
    if (urls.isEmpty())
        return;
    // Staging comes before any request, so the items exist when the facade answers, however soon
    // that is, and sending is already held back while they import.
    ComposerAttachmentFeedback next = m_feedback;
    const QList<QUuid> ids = next.stage(urls, kind);
    setFeedback(std::move(next));
    QList<AttachmentRequest> requests;
    // Ids and addresses are matched by position, which relies on stage returning its ids in the
    // order of urls.
    for (qsizetype i = 0; i < ids.size(); ++i)
        requests.append({ ids[i], urls[i] });

    // The store answers on the main thread, after this composer may have gone.
    const QPointer<AskComposer> self(this);
    AttachmentsDone done = [self](const QList<AttachmentOutcome> &outcomes) {
        if (!self)
            return;
        // Starts from the feedback as it is when the answer arrives, not from the copy staged
        // earlier, so items added or dismissed in the meantime keep their state. Outcomes find
        // their item by id; a cancelled one disappears, the others are settled.
        ComposerAttachmentFeedback settled = self->m_feedback;
        for (const AttachmentOutcome &outcome : outcomes) {
            if (outcome.cancelled)
                settled.remove(outcome.item);
            else
                settled.settle(outcome.item, outcome.added);
        }
        self->setFeedback(std::move(settled));
    };
    switch (kind.value) {
    case AttachKind::image:
        m_composer.attachImages(requests, std::move(done));
        break;
    case AttachKind::file:
        m_composer.importContext(requests, std::move(done));
        break;
    case AttachKind::folder:
        // A folder request carries a single item, in line with the cut to one picked folder above.
        m_composer.attachContextFolder(requests.constFirst(), std::move(done));
        break;
    case AttachKind::audio:
    case AttachKind::video:
        m_composer.attachMedia(requests, std::move(done));
        break;
    }
}

// Undoes the attachment in whichever way its phase calls for, then drops the item. A failed item
// has nothing to withdraw from the facade, so only its chip goes.
void AskComposer::removeAttachment(const ComposerAttachmentFeedback::Item &item)
{
    switch (item.phase.value) {
    case ComposerAttachmentFeedback::Phase::ready:
        m_composer.removeContextFile(item.phase.contextFileID);
        break;
    case ComposerAttachmentFeedback::Phase::importing:
        // Only this item: the rest of its batch goes on.
        m_composer.cancelAttachment(item.id);
        break;
    case ComposerAttachmentFeedback::Phase::failed:
        break;
    }
    // Copied after the facade calls on purpose: removing a context file can run the contextFiles
    // notifier, which replaces m_feedback, and an earlier copy would bring back what it pruned.
    // The item reference stays usable through this because the clicked chip, which owns it, is
    // deleted later and not at once.
    ComposerAttachmentFeedback next = m_feedback;
    next.remove(item.id);
    setFeedback(std::move(next));
}

} // namespace velmora

#include "moc_AskComposer.cpp"
