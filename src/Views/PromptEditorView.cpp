/*
 * Runs a modal sheet that edits a private copy of a prompt draft. Each field's change signal
 * writes into m_draft and then calls followDraft, which refreshes the Save button, its tooltip and
 * the workflow line, and refits the sheet. Growth of the prompt text takes a second path: the
 * document layout's size signal leads to fitPromptHeight, which resizes the box and then the
 * sheet. Both Save and Cancel end in done, where the composer is told to drop the draft. The
 * facades are held by reference, so they must outlive the sheet.
 */
#include "Views/PromptEditorView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AnswerFeedFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/PromptEditorRules.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int fieldHeight = 36;
constexpr int iconFieldWidth = 44;
constexpr int promptMinimumHeight = 150;
constexpr int promptMaximumHeight = 240;
constexpr FontToken iconFont { 18, QFont::Normal };

// A rounded fill with a hairline just inside its edge, behind one field.
class FieldBox final : public QWidget
{
public:
    FieldBox(DynamicColor fill, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(fill)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the 1-wide pen inside the widget. In a box 44 wide the
        // outline runs from 0.5 to 43.5, so the stroke covers 0 to 1 and 43 to 44 and nothing is
        // clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
        painter.fillPath(path, m_fill.resolve(this));
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.drawPath(path);
    }

private:
    DynamicColor m_fill;
};

// A frameless one-line field over its box's fill, in the window's ink.
class PlainLineField final : public QLineEdit
{
public:
    explicit PlainLineField(QWidget *parent = nullptr)
        : QLineEdit(parent)
    {
        setFrame(false);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Called at each paint, ahead of the base class, so the field does not depend on colours
        // picked once at construction.
        followFieldTokens(this);
        QLineEdit::paintEvent(event);
    }
};

// The multi-line counterpart of the field above. It leaves fill and padding to the box around it,
// hence the unfilled viewport and the zero document margin.
class PlainTextField final : public QPlainTextEdit
{
public:
    explicit PlainTextField(QWidget *parent = nullptr)
        : QPlainTextEdit(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // Tab moves on to the next control instead of typing a tab character, so the keyboard can
        // leave the field.
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Lines wrap at the widget's width, so there is nothing to scroll sideways.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        followFieldTokens(this);
        QPlainTextEdit::paintEvent(event);
    }
};

} // namespace

// The fields are filled before any signal is connected. Opening the sheet therefore neither
// rewrites the draft nor trims a stored icon.
PromptEditorView::PromptEditorView(Presentation &presentation, const PromptDraft &draft, QWidget *parent)
    : QDialog(parent)
    , m_composer(presentation.composer())
    , m_answerFeed(presentation.answerFeed())
    , m_draft(draft)
{
    setWindowTitle(PromptEditor::heading(draft));
    setModal(true);
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    column->addWidget(new ThemedLabel(PromptEditor::heading(draft), Typo::title, Theme::ink));

    // The boxes are created without a parent; they get the sheet as parent when their layout is
    // added to the column.
    auto *fields = new QHBoxLayout;
    fields->setSpacing(Space::s);
    auto *iconBox = new FieldBox(Theme::surface);
    iconBox->setFixedSize(iconFieldWidth, fieldHeight);
    auto *iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = new PlainLineField(iconBox);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFont(Typo::font(iconFont));
    m_icon->setPlaceholderText(PromptEditor::iconPlaceholder());
    // As stored: only what the user types is cut to two characters.
    m_icon->setText(draft.icon);
    iconLayout->addWidget(m_icon);
    fields->addWidget(iconBox, 0, Qt::AlignVCenter);

    auto *titleBox = new FieldBox(Theme::surface);
    titleBox->setFixedHeight(fieldHeight);
    auto *titleLayout = new QHBoxLayout(titleBox);
    titleLayout->setContentsMargins(Space::m, 0, Space::m, 0);
    m_title = new PlainLineField(titleBox);
    m_title->setFont(Typo::font(Typo::body));
    m_title->setPlaceholderText(PromptEditor::titlePlaceholder());
    m_title->setText(draft.title);
    titleLayout->addWidget(m_title);
    fields->addWidget(titleBox, 1, Qt::AlignVCenter);
    column->addLayout(fields);

    auto *promptStack = new QVBoxLayout;
    promptStack->setSpacing(Space::xs);
    promptStack->addWidget(new SectionLabel(PromptEditor::promptSectionLabel()));
    m_promptBox = new FieldBox(Theme::surfaceSunken);
    auto *promptLayout = new QVBoxLayout(m_promptBox);
    promptLayout->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    m_prompt = new PlainTextField(m_promptBox);
    m_prompt->setFont(Typo::font(Typo::body));
    m_prompt->setPlainText(draft.prompt);
    promptLayout->addWidget(m_prompt);
    promptStack->addWidget(m_promptBox);
    auto *help = new ThemedLabel(PromptEditor::helpText(), Typo::caption, Theme::inkTertiary);
    help->setWordWrap(true);
    promptStack->addWidget(help);
    auto *workflowRow = new QHBoxLayout;
    workflowRow->setSpacing(Space::xs);
    workflowRow->addWidget(
        new SymbolView(u"point.3.connected.trianglepath.dotted"_s, 12, Theme::inkSecondary), 0, Qt::AlignTop);
    // App names are outside text: plain, and wrapped rather than cut.
    m_workflow = new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary);
    m_workflow->setWordWrap(true);
    m_workflow->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    workflowRow->addWidget(m_workflow, 1, Qt::AlignTop);
    promptStack->addLayout(workflowRow);
    column->addLayout(promptStack);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new StyledButton(QuietButtonStyle { false }, PromptEditor::cancelTitle(), QString());
    m_save = new StyledButton(PrimaryButtonStyle {}, PromptEditor::saveTitle(), QString());
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_icon, &QLineEdit::textChanged, this, [this](const QString &typed) {
        // Pasted or typed, only the first two characters stay; the field never splits an emoji.
        const QString fitted = PromptEditor::fittedIcon(typed);
        // Setting the fitted text emits textChanged again, and that nested call stores the icon
        // and refreshes the sheet, so the outer one returns without doing either. This ends only
        // because fitting an already fitted text leaves it unchanged.
        if (fitted != typed) {
            m_icon->setText(fitted);
            return;
        }
        m_draft.icon = typed;
        followDraft();
    });
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &typed) {
        m_draft.title = typed;
        followDraft();
    });
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        m_draft.prompt = m_prompt->toPlainText();
        followDraft();
    });
    // Follows the laid-out size rather than the text, so a line that wraps grows the box just as a
    // typed line break does.
    connect(m_prompt->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        [this] { fitPromptHeight(); });
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_save, &QAbstractButton::clicked, this, &PromptEditorView::save);

    // The initial contents fired none of the connections above, so the height, the Save state and
    // the workflow line are set by hand here. Until followDraft runs, the workflow label is empty.
    fitPromptHeight();
    followDraft();
}

PromptEditorView::~PromptEditorView() = default;

QAbstractButton *PromptEditorView::cancelButton() const
{
    return m_cancel;
}

QAbstractButton *PromptEditorView::saveButton() const
{
    return m_save;
}

QString PromptEditorView::workflowLine() const
{
    return m_workflow->text();
}

// QDialog routes accept, reject and closing the window through here, which makes it the one place
// to drop the draft. It does so before the base call, because that call emits finished and
// listeners should find the draft already gone.
void PromptEditorView::done(int result)
{
    m_composer.dismissPromptDraft();
    QDialog::done(result);
}

void PromptEditorView::save()
{
    // Checks the draft itself and does not rely on the button being disabled.
    if (!m_draft.canSave())
        return;
    // A prompt the store refuses keeps the sheet open with the edits; its error line says why.
    if (m_composer.saveCustomPrompt(PromptEditor::savedPrompt(m_draft)))
        accept();
}

// Must run after every change to m_draft, since nothing else updates these widgets. The workflow
// text can wrap to a different number of lines, so the sheet is refitted last.
void PromptEditorView::followDraft()
{
    m_save->setEnabled(m_draft.canSave());
    m_save->setToolTip(PromptEditor::saveRefusal(m_draft));
    m_workflow->setText(m_answerFeed.workflowSummary(PromptEditor::previewPrompt(m_draft)));
    fitHeight();
}

void PromptEditorView::fitPromptHeight()
{
    // The plain text layout measures in lines; the box grows with them within its range.
    const double lines = std::max(1.0, m_prompt->document()->documentLayout()->documentSize().height());
    // The result is clamped to 150 to 240. With a line spacing of 18, no frame and a padding of 8,
    // one line gives 22 + 16 = 38 and is raised to 150, ten lines give 184 + 16 = 200, and twenty
    // give 380, cut to 240; beyond that the text scrolls.
    const double content = lines * QFontMetricsF(m_prompt->font()).lineSpacing() + 2 * m_prompt->frameWidth() + 4;
    const int height = std::clamp(int(std::ceil(content)) + 2 * Space::s, promptMinimumHeight, promptMaximumHeight);
    // Resizing the box can make the document report its size again. Acting only on a real change
    // stops that from going round in circles.
    if (m_promptBox->minimumHeight() != height || m_promptBox->maximumHeight() != height) {
        m_promptBox->setFixedHeight(height);
        fitHeight();
    }
}

// Invalidates and activates the layout first, so the measurement uses the current texts and box
// height and not cached sizes. Wrapped labels make the height depend on the width, so it is asked
// for at sheetWidth where the layout supports that, and never falls below the layout's minimum.
void PromptEditorView::fitHeight()
{
    if (QLayout *layout = this->layout()) {
        layout->invalidate();
        layout->activate();
        const int height
            = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheetWidth) : layout->totalSizeHint().height();
        resize(sheetWidth, std::max(height, layout->totalMinimumSize().height()));
    }
}

void PromptEditorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_PromptEditorView.cpp"
