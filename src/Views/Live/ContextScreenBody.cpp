/*
 * Builds the context screen as two scrolling columns: attached files, folders, notes and sets on
 * the left, the file preview, glossary and privacy text on the right. Each section has a show
 * method that rebuilds its content from the facade, run once at construction and again whenever
 * the matching property notifies. The file list and the preview share m_selectedFileID and resolve
 * it through the same lookup, so they agree on the file. The glossary is drawn from
 * m_glossaryText, a local copy that both addTerm() and the facade's notifier replace.
 */
#include "Views/Live/ContextScreenBody.h"

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Models/Glossary.h"
#include "Presentation/ContextPresentation.h"
#include "Presentation/ContextScreenFacade.h"
#include "Presentation/Presentation.h"
#include "Views/LineLimitedLabel.h"
#include "Views/Recap/RecapSection.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace ctxscreen {

constexpr int columnPadding = 22;
// This is the whole left frame, divider included. With 22 pixels of padding on both sides, the
// sections inside get at most 390 - 44 = 346 pixels.
constexpr int leftColumnWidth = 390;
constexpr int previewLineCount = 6;
constexpr int notesLineLimit = 4;

// Tracking is extra space in pixels after each letter, which a FontToken here does not carry. Zero
// leaves the font's own spacing untouched.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, double tracking = 0)
{
    QFont font = Typo::font(FontToken { size, weight });
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// A short text on a painted shape: a capsule outlined with the hairline, a filled capsule or a
// filled rounded rectangle. Painted as plain text; clicking it does nothing.
class Pill final : public QWidget
{
public:
    enum class Shape { outlinedCapsule, filledCapsule, filledRoundedRect };
    // Callers fill this by position in braces, so reordering the fields changes what their values
    // mean. `paint` is the outline colour for outlinedCapsule and the fill for the other two
    // shapes; `radius` counts for filledRoundedRect alone, as capsules derive theirs from the
    // height.
    struct Look
    {
        QFont font;
        DynamicColor ink;
        int horizontal;
        int vertical;
        Shape shape;
        DynamicColor paint = Theme::hairline;
        double radius = 0;
    };

    Pill(const QString &text, const Look &look, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_text(text)
        , m_look(look)
    {
        // Both sizeHint() and the painter use the widget's font, so setting it here keeps the
        // measured and the drawn text the same.
        setFont(look.font);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    const QString &text() const { return m_text; }

    // The text's size plus the padding on both sides: a text 40 wide and 14 high with padding 8
    // and 3 gives 56 by 20. The fixed size policy makes layouts keep to it.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return { metrics.horizontalAdvance(m_text) + 2 * m_look.horizontal, metrics.height() + 2 * m_look.vertical };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame(rect());
        // Half the height turns the ends into semicircles: a capsule 20 pixels high gets a radius
        // of 10.
        const double radius = m_look.shape == Shape::filledRoundedRect ? m_look.radius : frame.height() / 2;
        if (m_look.shape == Shape::outlinedCapsule) {
            painter.setPen(QPen(m_look.paint.resolve(this), 1));
            // A one-pixel pen is centred on its path, so the path moves in by half a pixel to keep
            // the whole stroke inside the widget. The radius shrinks by the same half, from 10 to
            // 9.5 in a 20-pixel capsule, to stay parallel to the edge.
            painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        } else {
            QPainterPath shape;
            shape.addRoundedRect(frame, radius, radius);
            painter.fillPath(shape, m_look.paint.resolve(this));
        }
        painter.setPen(m_look.ink.resolve(this));
        // Takes off the same padding that sizeHint() added, which leaves just the measured text
        // area.
        painter.drawText(frame.adjusted(m_look.horizontal, m_look.vertical, -m_look.horizontal, -m_look.vertical),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    }

private:
    QString m_text;
    Look m_look;
};

// A rounded rectangle behind a row or a box, with the accent bar over its leading edge when marked.
void paintRoundedFill(QWidget *widget, DynamicColor fill, bool marked)
{
    // This painter ends when the function returns, so a paintEvent() may go on to draw more on the
    // same widget afterwards.
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget->rect()), Radius::s, Radius::s);
    painter.fillPath(shape, fill.resolve(widget));
    if (marked) {
        // The bar is a plain two-pixel rectangle; clipping it to the rounded shape keeps its
        // corners from sticking out past the fill.
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, 0, 2, widget->height()), Theme::accent.resolve(widget));
    }
}

// A background for child widgets: it paints the fill and leaves the size and the content to the
// layout installed on it.
class RoundedBox final : public QWidget
{
public:
    RoundedBox(DynamicColor fill, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(fill)
    { }

protected:
    void paintEvent(QPaintEvent *) override { paintRoundedFill(this, m_fill, false); }

private:
    DynamicColor m_fill;
};

// An attached file's row: the whole rectangle takes the click.
class FileRow final : public QAbstractButton
{
public:
    // Copies the id out of `file`, so that the row can still be matched to its file after the list
    // it was built from is gone.
    FileRow(const ContextFileRow &file, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_id(file.id)
    {
        setObjectName(u"context.file"_s);
        setAccessibleName(file.name + u", "_s + file.sizeLabel);
        // Selection is not the button's checked state: a click just emits clicked(), and the body
        // decides which row is marked through setSelected().
        setCheckable(false);
        // Lets Tab as well as a click focus the row, and a focused button can be pressed with the
        // space bar.
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(9, 6, 9, 6);
        row->setSpacing(Space::s);
        auto *icon = new SymbolView(ContextPresentation::originSymbol(file.origin), 11, Theme::inkMeta, this);
        auto *name = new ThemedLabel(file.name, Typo::callout, Theme::ink, this);
        // The name has the stretch and gives way by eliding, so a long file name does not push the
        // size label out of the row.
        name->setElidesAtEnd(true);
        auto *size = new ThemedLabel(file.sizeLabel, Typo::caption, Theme::inkMeta, this);
        size->setObjectName(u"context.file.size"_s);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(name, 1, Qt::AlignVCenter);
        row->addSpacing(Space::s);
        row->addWidget(size, 0, Qt::AlignVCenter);
        // Mouse events over the icon and the labels fall through to the button beneath. Without
        // this the children would be the ones under the pointer instead of the row. The casts give
        // the list a single element type.
        for (QWidget *child :
            { static_cast<QWidget *>(icon), static_cast<QWidget *>(name), static_cast<QWidget *>(size) })
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    const QUuid &id() const { return m_id; }
    bool isSelected() const { return m_selected; }
    // The body calls this on each row whenever the selection is resolved; the early return means
    // that just the rows whose state flips are repainted, two of them when the mark moves from one
    // row to another.
    void setSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The fill comes first because it covers the whole row and would paint over a focus ring
        // drawn before it.
        paintRoundedFill(this, m_selected ? Theme::surfaceHover : Theme::surface, m_selected);
        paintFocusRing(this, 2);
    }

private:
    QUuid m_id;
    bool m_selected = false;
};

// A folder has no preview and no selection, so its row is a plain widget and not a button. The
// full path is in the tooltip, while the row shows the name.
class FolderRow final : public QWidget
{
public:
    FolderRow(const ContextFolderRow &folder, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(u"context.folder"_s);
        setToolTip(folder.path);
        setAccessibleName(folder.name);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(9, 6, 9, 6);
        row->setSpacing(Space::s);
        auto *name = new ThemedLabel(folder.name, Typo::callout, Theme::ink, this);
        name->setElidesAtEnd(true);
        // Amber marks a folder that is not read in full: either some of its files were skipped or
        // the folder is unavailable. One skipped file is enough.
        auto *summary = new ThemedLabel(
            ContextPresentation::folderSummary(folder.fileCount, folder.skippedCount, folder.unavailable),
            Typo::caption, folder.skippedCount != 0 || folder.unavailable ? Theme::amber : Theme::inkMeta, this);
        summary->setObjectName(u"context.folder.summary"_s);
        row->addWidget(new SymbolView(u"folder"_s, 11, Theme::inkMeta, this), 0, Qt::AlignVCenter);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addWidget(summary, 0, Qt::AlignVCenter);
        // The name and the summary take no stretch, so this one absorbs the spare width and pushes
        // the pill to the trailing edge.
        row->addStretch(1);
        row->addSpacing(Space::s);
        row->addWidget(new Pill(u"RETRIEVED"_s,
                           { systemFont(8, QFont::DemiBold, 0.8), Theme::accentText, 5, 1, Pill::Shape::filledCapsule,
                               Theme::accentSoft },
                           this),
            0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override { paintRoundedFill(this, Theme::surface, false); }
};

class TermField final : public QLineEdit
{
public:
    explicit TermField(QWidget *parent)
        : QLineEdit(parent)
    {
        setObjectName(u"context.glossary.term"_s);
        setAccessibleName(u"Add a term"_s);
        setPlaceholderText(u"Add a term"_s);
        setFrame(false);
        setFont(Typo::font(Typo::callout));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Runs ahead of the base class's painting, so whatever it changes on the field already
        // holds for this paint.
        followFieldTokens(this);
        QLineEdit::paintEvent(event);
    }
};

// The content follows the viewport's width and there is no horizontal bar, so anything placed in a
// column has to wrap or elide to fit. setWidget() hands ownership of `content` to the scroll area.
QScrollArea *columnScroll(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

QVBoxLayout *columnStack(QWidget *content)
{
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    column->setSpacing(Space::xl);
    return column;
}

// Returns a widget with no parent; the caller must give it to a layout or a section. Its layout is
// a QVBoxLayout, which the static casts in the constructor depend on, so a change of layout type
// here has to change them too.
QWidget *stackOf(int spacing)
{
    auto *stack = new QWidget;
    auto *column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return stack;
}

ThemedLabel *caption(const QString &text, DynamicColor color, QWidget *parent = nullptr)
{
    auto *label = new ThemedLabel(text, Typo::caption, color, parent);
    label->setWordWrap(true);
    return label;
}

// Puts `content` under the section's header; what it showed before goes at once, not only once
// it is deleted.
void replaceContent(RecapSection *section, QWidget *content)
{
    if (QWidget *shown = section->content(); shown && shown != content)
        shown->hide();
    section->setContent(content);
}

// Replaces what a flow of pills holds.
void refill(QWidget *flow, const QStringList &texts, const Pill::Look &look)
{
    QLayout *layout = flow->layout();
    // Deleting a layout item does not delete its widget, so both go, the widget first because it
    // is reached through the item. takeAt(0) moves the rest down and returns null once the layout
    // is empty, which ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &text : texts)
        layout->addWidget(new Pill(text, look, flow));
    // The number and widths of the pills have changed, so size values cached by the layout are
    // dropped and the parent's layout is asked to measure this flow again.
    layout->invalidate();
    flow->updateGeometry();
}

// The layout is created on the new widget, where refill() picks it up later. Callers choose the
// first spacing; the second is the same for all flows.
QWidget *flowOf(double spacing, QWidget *parent = nullptr)
{
    auto *flow = new QWidget(parent);
    new FlowLayout(spacing, Space::s, flow);
    return flow;
}

} // namespace ctxscreen

// Members are initialised in the order the class declares them, so m_facade has to be declared
// ahead of m_glossaryText, which reads from it. A glossary passed in takes precedence over the
// stored one, though value_or() evaluates its argument, and so calls storedGlossary(), in either
// case. The widgets start without a parent and get one when they are placed below.
ContextScreenBody::ContextScreenBody(Presentation &presentation, std::optional<QString> glossary, QWidget *parent)
    : QWidget(parent)
    , m_facade(presentation.contextScreen())
    , m_glossaryText(glossary.value_or(m_facade.storedGlossary()))
    , m_files(new RecapSection(u"Attached whole"_s, 0, std::nullopt))
    , m_folders(new RecapSection(u"Standing folders"_s, std::nullopt, u"read at ask time"_s))
    , m_notes(new RecapSection(u"Notes"_s, std::nullopt, u"always sent whole"_s))
    , m_sets(new RecapSection(u"Sets"_s, std::nullopt, std::nullopt))
    , m_preview(new RecapSection(QString(), std::nullopt, std::nullopt))
    , m_glossaryChips(ctxscreen::flowOf(4))
    , m_termField(new ctxscreen::TermField(nullptr))
    , m_addTerm(new StyledButton(QuietButtonStyle { true }, u"Add"_s, u"context.glossary.add"_s))
    , m_refusal(ctxscreen::caption(QString(), Theme::danger))
    , m_reviewNotice(ctxscreen::caption(
          u"New terms proposed from attached documents are waiting for your confirmation in Settings."_s,
          Theme::accentText))
    , m_whatLeaves(ctxscreen::caption(QString(), Theme::inkSecondary))
    , m_fileKinds(ctxscreen::flowOf(4))
    , m_fileKindsToggle(new StyledButton(QuietButtonStyle { false }, QString(), u"context.fileKinds.toggle"_s))
{
    setObjectName(u"context.body"_s);
    m_files->setObjectName(u"context.files"_s);
    m_folders->setObjectName(u"context.folders"_s);
    m_notes->setObjectName(u"context.notes"_s);
    m_sets->setObjectName(u"context.sets"_s);
    m_preview->setObjectName(u"context.preview"_s);
    m_glossaryChips->setObjectName(u"context.glossary.terms"_s);
    m_refusal->setObjectName(u"context.glossary.refusal"_s);
    m_reviewNotice->setObjectName(u"context.glossary.review"_s);
    m_whatLeaves->setObjectName(u"context.whatLeaves"_s);
    m_fileKinds->setObjectName(u"context.fileKinds"_s);

    auto *left = new QWidget;
    QVBoxLayout *leftColumn = ctxscreen::columnStack(left);
    for (RecapSection *section : { m_files, m_folders, m_notes, m_sets })
        leftColumn->addWidget(section);
    // Takes up the leftover height, so that the sections stay together at the top when the column
    // is shorter than the window.
    leftColumn->addStretch();

    auto *right = new QWidget;
    QVBoxLayout *rightColumn = ctxscreen::columnStack(right);
    rightColumn->addWidget(m_preview);
    rightColumn->addWidget(
        ctxscreen::caption(u"A link-shared sheet is read without connecting Google; a private one needs the "
                           "grant — and a missing grant fails by name rather than ingesting a login page."_s,
            Theme::inkMeta));

    auto *glossarySection = new RecapSection(u"Glossary"_s, std::nullopt, u"terms transcription must not mishear"_s);
    glossarySection->setObjectName(u"context.glossary"_s);
    QWidget *glossaryStack = ctxscreen::stackOf(Space::s);
    glossaryStack->layout()->addWidget(m_glossaryChips);
    auto *input = new QHBoxLayout;
    input->setContentsMargins(0, 0, 0, 0);
    input->setSpacing(Space::s);
    input->addWidget(m_termField, 1, Qt::AlignVCenter);
    input->addWidget(m_addTerm, 0, Qt::AlignVCenter);
    // addLayout() belongs to the box layout and not to QLayout, hence the cast; stackOf() created
    // this layout as a QVBoxLayout.
    static_cast<QVBoxLayout *>(glossaryStack->layout())->addLayout(input);
    glossaryStack->layout()->addWidget(m_refusal);
    glossaryStack->layout()->addWidget(m_reviewNotice);
    glossarySection->setContent(glossaryStack);
    rightColumn->addWidget(glossarySection);

    auto *leavesSection = new RecapSection(ContextPresentation::whatLeavesTitle(), std::nullopt, std::nullopt);
    leavesSection->setObjectName(u"context.leaves"_s);
    QWidget *leavesStack = ctxscreen::stackOf(Space::s);
    leavesStack->layout()->addWidget(m_whatLeaves);
    auto *kindsHeading = new ThemedLabel(
        u"FILE KINDS A FOLDER SCAN MAY READ"_s, { 9, QFont::Medium }, Theme::inkTertiary, leavesStack);
    // Replaces the font given to the constructor with one of the same size and weight that adds
    // 0.9 pixels of tracking.
    kindsHeading->setFont(ctxscreen::systemFont(9, QFont::Medium, 0.9));
    leavesStack->layout()->addWidget(kindsHeading);
    leavesStack->layout()->addWidget(m_fileKinds);
    leavesStack->layout()->addWidget(m_fileKindsToggle);
    // Has to follow addWidget(), because an alignment can be set just for a widget already in the
    // layout. It keeps the button at its own width instead of the column's.
    static_cast<QVBoxLayout *>(leavesStack->layout())->setAlignment(m_fileKindsToggle, Qt::AlignLeft);
    leavesSection->setContent(leavesStack);
    rightColumn->addWidget(leavesSection);
    rightColumn->addStretch();

    auto *leftFrame = new QWidget(this);
    leftFrame->setFixedWidth(ctxscreen::leftColumnWidth);
    // The divider stands beside the scroll area and not inside it, so it runs the full height and
    // does not move with the content.
    auto *leftRow = new QHBoxLayout(leftFrame);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->setSpacing(0);
    leftRow->addWidget(ctxscreen::columnScroll(left, leftFrame), 1);
    leftRow->addWidget(new Hairline(true, false, leftFrame));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(leftFrame);
    row->addWidget(ctxscreen::columnScroll(right, this), 1);

    // Enter and the button lead to the same method. Disabling the button does not hold back Enter,
    // so addTerm() can receive text that canAddTerm() turned down, and the facade's answer
    // decides.
    connect(m_termField, &QLineEdit::returnPressed, this, &ContextScreenBody::addTerm);
    connect(m_addTerm, &QAbstractButton::clicked, this, &ContextScreenBody::addTerm);
    // textChanged also fires for changes made by code, so the clear() in addTerm() brings the
    // button up to date. The refusal below listens to textEdited, which typing triggers and
    // clear() does not.
    connect(m_termField, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_addTerm->setEnabled(ContextPresentation::canAddTerm(text)); });
    // A refusal speaks of the text it refused; editing that text puts it away.
    connect(m_termField, &QLineEdit::textEdited, m_refusal, &QWidget::hide);
    // The expanded state lives in this widget alone; no property notifies about it, so the handler
    // redraws the tags itself.
    connect(m_fileKindsToggle, &QAbstractButton::clicked, this, [this] {
        m_showAllExtensions = !m_showAllExtensions;
        showFileKinds();
    });

    // A changed list can add, remove or move the selected file, so the rows and the preview are
    // both resolved again.
    m_notifiers << m_facade.bindableFiles().addNotifier([this] {
        showFiles();
        showPreview();
    });
    m_notifiers << m_facade.bindableSessionLive().addNotifier([this] {
        // Only the caption of an empty list follows the call.
        if (m_facade.files().isEmpty())
            showFiles();
    });
    m_notifiers << m_facade.bindableFolders().addNotifier([this] { showFolders(); });
    m_notifiers << m_facade.bindableNotes().addNotifier([this] { showNotes(); });
    m_notifiers << m_facade.bindableContextSets().addNotifier([this] { showSets(); });
    m_notifiers << m_facade.bindableGlossaryReviewPending().addNotifier([this] { showGlossary(); });
    m_notifiers << m_facade.bindableTranscriptionOnDevice().addNotifier([this] { showWhatLeaves(); });
    // The settings window and the connected review write the glossary too; the editor follows.
    m_notifiers << m_facade.bindableGlossary().addNotifier([this] {
        m_glossaryText = m_facade.glossary();
        showGlossary();
    });

    // The field starts empty and textChanged has not fired yet, so the button's first state is set
    // by hand.
    m_addTerm->setEnabled(false);
    m_refusal->hide();
    // The notifiers above report changes and not current values, so every section is filled once
    // here.
    showFiles();
    showFolders();
    showNotes();
    showSets();
    showPreview();
    showGlossary();
    showFileKinds();
    showWhatLeaves();
}

ContextScreenBody::~ContextScreenBody() = default;

// Keeps the id and not a row number, so the choice still fits after the list is rebuilt in another
// order. Neither call below recreates the rows, which matters because this runs inside the clicked
// signal of one of them.
void ContextScreenBody::selectFile(const QUuid &fileID)
{
    m_selectedFileID = fileID;
    markSelectedFile();
    showPreview();
}

void ContextScreenBody::markSelectedFile()
{
    // m_fileRows holds base-class pointers, but showFiles() puts nothing except FileRow objects in
    // it, and the casts rely on that.
    QList<QUuid> ids;
    for (const QAbstractButton *row : std::as_const(m_fileRows))
        ids << static_cast<const ctxscreen::FileRow *>(row)->id();
    // A negative index matches no row, so the loop then clears every mark.
    const qsizetype selected = ContextPresentation::selectedFileIndex(ids, m_selectedFileID);
    for (qsizetype index = 0; index < m_fileRows.size(); ++index)
        static_cast<ctxscreen::FileRow *>(m_fileRows.at(index))->setSelected(index == selected);
}

void ContextScreenBody::showFiles()
{
    const QList<ContextFileRow> files = m_facade.files();
    m_files->setCount(int(files.size()));
    // The old rows are about to be replaced, so their pointers are dropped first. Doing it ahead
    // of the empty check keeps the list from pointing at replaced rows on that path too.
    m_fileRows.clear();
    if (files.isEmpty()) {
        ctxscreen::replaceContent(
            m_files, ctxscreen::caption(ContextPresentation::noFilesCaption(m_facade.sessionLive()), Theme::inkMeta));
        return;
    }
    QWidget *rows = ctxscreen::stackOf(4);
    for (const ContextFileRow &file : files) {
        auto *row = new ctxscreen::FileRow(file, rows);
        // The lambda outlives `files`, so it captures a copy of the id and not the reference to
        // the list's element.
        const QUuid id = file.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { selectFile(id); });
        rows->layout()->addWidget(row);
        // Rows are appended in the order shown, which lets markSelectedFile() compare list
        // positions with the index it looked up.
        m_fileRows.append(row);
    }
    ctxscreen::replaceContent(m_files, rows);
    // New rows start unmarked, so the stored selection is applied again after each rebuild.
    markSelectedFile();
}

void ContextScreenBody::showFolders()
{
    const QList<ContextFolderRow> folders = m_facade.folders();
    if (folders.isEmpty()) {
        ctxscreen::replaceContent(
            m_folders, ctxscreen::caption(u"A folder stays on disk and is searched per question."_s, Theme::inkMeta));
        return;
    }
    QWidget *rows = ctxscreen::stackOf(4);
    for (const ContextFolderRow &folder : folders)
        rows->layout()->addWidget(new ctxscreen::FolderRow(folder, rows));
    ctxscreen::replaceContent(m_folders, rows);
}

void ContextScreenBody::showNotes()
{
    const QString notes = m_facade.notes();
    if (!ContextPresentation::showsNotes(notes)) {
        ctxscreen::replaceContent(m_notes,
            ctxscreen::caption(u"Grounding notes typed under Add context travel with every ask."_s, Theme::inkMeta));
        return;
    }
    // Long notes are cut to four lines for display here; the text held by the facade is not
    // changed.
    auto *shown = new LineLimitedLabel(notes, Typo::callout, Theme::inkSecondary, ctxscreen::notesLineLimit);
    shown->setObjectName(u"context.notes.text"_s);
    ctxscreen::replaceContent(m_notes, shown);
}

void ContextScreenBody::showSets()
{
    const QList<ContextSetChip> sets = m_facade.contextSets();
    // With no sets the whole section disappears, heading included, whereas files, folders and
    // notes put an explanatory caption in its place.
    m_sets->setVisible(!sets.isEmpty());
    QStringList names;
    for (const ContextSetChip &set : sets)
        names << set.name;
    QWidget *chips = ctxscreen::flowOf(5);
    ctxscreen::refill(chips, names,
        { ctxscreen::systemFont(11), Theme::inkSecondary, 8, 3, ctxscreen::Pill::Shape::outlinedCapsule,
            Theme::hairline });
    ctxscreen::replaceContent(m_sets, chips);
}

void ContextScreenBody::showPreview()
{
    const QList<ContextFileRow> files = m_facade.files();
    QList<QUuid> ids;
    for (const ContextFileRow &file : files)
        ids << file.id;
    // The ids are gathered in list order and go through the same lookup as in markSelectedFile(),
    // so the marked row and the previewed file are the same one. As `ids` mirrors `files` one to
    // one, a non-negative result also indexes `files`.
    const qsizetype selected = ContextPresentation::selectedFileIndex(ids, m_selectedFileID);
    m_preview->setVisible(selected >= 0);
    if (selected < 0) {
        // Lets go of the last file's preview as well as hiding the section, so no stale lines
        // remain in it.
        ctxscreen::replaceContent(m_preview, nullptr);
        return;
    }
    // A reference into the local `files` copy, valid until this method returns; the labels below
    // take what they need from it before then.
    const ContextFileRow &file = files.at(selected);
    m_preview->titleLabel()->setText(file.name);
    QWidget *stack = ctxscreen::stackOf(Space::s);
    auto *origin = new ThemedLabel(ContextPresentation::originLabel(file.origin), Typo::caption, Theme::inkMeta);
    origin->setObjectName(u"context.preview.origin"_s);
    stack->layout()->addWidget(origin);
    auto *box = new ctxscreen::RoundedBox(Theme::surfaceSunken);
    box->setObjectName(u"context.preview.lines"_s);
    auto *lines = new QVBoxLayout(box);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(3);
    // Only this file's first lines are read, now that it is the one shown.
    for (const QString &line : m_facade.previewLines(file.id, ctxscreen::previewLineCount)) {
        // One label per line, each elided at its end, so a very long line is shortened instead of
        // wrapping over several rows.
        auto *label = new ThemedLabel(line, Typo::mono, Theme::inkSecondary, box);
        label->setElidesAtEnd(true);
        lines->addWidget(label);
    }
    // Holds the box to the height of its lines. Six of them need their own heights plus five gaps
    // of 3 and two margins of 10, that is 35 pixels more.
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stack->layout()->addWidget(box);
    ctxscreen::replaceContent(m_preview, stack);
}

void ContextScreenBody::showGlossary()
{
    // Reads the local copy, so whoever calls this after a change must have assigned m_glossaryText
    // first, as addTerm() and the notifier do.
    const QStringList terms = Glossary::terms(m_glossaryText);
    ctxscreen::refill(m_glossaryChips, terms,
        { ctxscreen::systemFont(11), Theme::ink, 7, 3, ctxscreen::Pill::Shape::filledRoundedRect, Theme::surface,
            Radius::s });
    // An empty flow would still claim the stack's spacing above the input row, so it is hidden
    // instead.
    m_glossaryChips->setVisible(!terms.isEmpty());
    m_reviewNotice->setVisible(m_facade.glossaryReviewPending());
}

void ContextScreenBody::showFileKinds()
{
    ctxscreen::refill(m_fileKinds, ContextPresentation::visibleExtensionTags(m_showAllExtensions),
        { Typo::font(Typo::monoS), Theme::inkMeta, 5, 2, ctxscreen::Pill::Shape::filledRoundedRect, Theme::surface,
            4 });
    const QString label = ContextPresentation::extensionToggleLabel(m_showAllExtensions);
    m_fileKindsToggle->setText(label);
    // The button was created without a text, so the accessible name is set along with each new
    // label to keep the two equal.
    m_fileKindsToggle->setAccessibleName(label);
    m_fileKindsToggle->updateGeometry();
}

void ContextScreenBody::showWhatLeaves()
{
    m_whatLeaves->setText(ContextPresentation::whatLeavesCaption(m_facade.transcriptionOnDevice()));
}

void ContextScreenBody::addTerm()
{
    // There are three outcomes: a new glossary is adopted and drawn, a refusal is shown, or
    // neither is present and nothing changes.
    const ContextPresentation::GlossaryTermAddition addition = m_facade.addGlossaryTerms(m_termField->text());
    if (addition.glossary) {
        m_glossaryText = *addition.glossary;
        m_termField->clear();
        // clear() does not emit textEdited, so an earlier refusal would stay up if it were not
        // hidden here.
        m_refusal->hide();
        showGlossary();
    } else if (!addition.refusal.isEmpty()) {
        // The field keeps its text on a refusal, so the user can correct it; the first edit hides
        // this message again.
        m_refusal->setText(addition.refusal);
        m_refusal->show();
    }
}

} // namespace velmora

#include "moc_ContextScreenBody.cpp"
