/*
 * Shows and edits a call's meeting notes, with the values held behind ContextFacade as the source
 * the widgets are refreshed from. An edit travels from the editor's change callback into the
 * store, whose notifier calls follow(), and follow() brings the labels, buttons and editor in line
 * with what is stored. The send switch makes the same round trip. Copy and download also read the
 * stored notes, through one shared Markdown builder. The format bar stands apart from this loop
 * and acts directly on the editor it was given.
 */
#include "MeetingNotesSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Export/MeetingContentExport.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Views/MeetingNotesEditor.h"
#include "Views/SaveLocation.h"
#include "Views/TintedViews.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

StyledButton *iconButton(const QString &symbol, const QString &label, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(IconButtonStyle { 22 }, label, identifier, parent);
    button->setSymbol(symbol);
    button->setToolTip(label);
    return button;
}

QWidget *shortDivider(QWidget *parent)
{
    auto *divider = new Hairline(true, true, parent);
    divider->setFixedHeight(14);
    return divider;
}

} // namespace

// The format bar

MeetingNotesFormatBar::MeetingNotesFormatBar(MeetingNotesEditor &editor, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"transcript.notes.formatBar"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::xl, 0, Space::xl, Space::xs);
    row->setSpacing(Space::xs);
    // The bar doesn't own the editor. The QPointer turns null when the editor is destroyed, so a
    // later click does nothing instead of reaching a dead object.
    QPointer<MeetingNotesEditor> target(&editor);
    const auto add = [&](const QString &symbol, const QString &label, const QString &name, auto action) {
        auto *button = iconButton(symbol, label, u"transcript.notes.format."_s + name, this);
        // target and action are captured by copy because the click comes long after this
        // constructor and its locals are gone. Read-only is tested at click time, so a change of
        // that state needs no update of the buttons.
        connect(button, &QAbstractButton::clicked, this, [target, action] {
            if (target && !target->isReadOnly())
                action(*target);
        });
        row->addWidget(button);
    };
    add(u"bold"_s, u"Bold"_s, u"bold"_s, [](MeetingNotesEditor &e) { e.toggleBold(); });
    add(u"italic"_s, u"Italic"_s, u"italic"_s, [](MeetingNotesEditor &e) { e.toggleItalic(); });
    add(u"underline"_s, u"Underline"_s, u"underline"_s, [](MeetingNotesEditor &e) { e.toggleUnderline(); });
    row->addWidget(shortDivider(this));
    add(u"textformat.size.larger"_s, u"Bigger text"_s, u"bigger"_s, [](MeetingNotesEditor &e) { e.changeSize(1); });
    add(u"textformat.size.smaller"_s, u"Smaller text"_s, u"smaller"_s, [](MeetingNotesEditor &e) { e.changeSize(-1); });
    row->addWidget(shortDivider(this));
    add(u"textformat"_s, u"Clear formatting"_s, u"clear"_s, [](MeetingNotesEditor &e) { clearFormatting(e); });
    row->addStretch();
}

MeetingNotesFormatBar::~MeetingNotesFormatBar() = default;

void MeetingNotesFormatBar::clearFormatting(MeetingNotesEditor &editor)
{
    // Static and callable without the bar, so it repeats the read-only test that the bar's click
    // handler makes.
    if (editor.isReadOnly() || editor.document()->isEmpty())
        return;
    // textCursor() returns a copy: selecting the whole document on it below leaves the user's
    // caret and selection where they were.
    QTextCursor cursor = editor.textCursor();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::Document);
    // Everything up to endEditBlock() becomes one undo step, including the changes made through
    // the separate per-paragraph cursors.
    cursor.beginEditBlock();
    cursor.setCharFormat(MeetingNotesEditor::baseAttributes());
    // Headings and lists are formatting too.
    const int end = cursor.selectionEnd();
    // Visits each paragraph the selection touches. With "ab" at position 0 and "cd" at position 3,
    // a selection from 0 to 2 resets the first paragraph alone, while one from 0 to 3 also resets
    // the second, since 3 <= 3. Format changes don't move text, so the end taken beforehand stays
    // right.
    for (QTextBlock block = editor.document()->findBlock(cursor.selectionStart());
         block.isValid() && block.position() <= end; block = block.next()) {
        // The paragraph leaves its list first; the default block format set afterwards then also
        // drops any indent or heading level left on it.
        if (QTextList *list = block.textList())
            list->remove(block);
        QTextCursor line(block);
        line.setBlockFormat(QTextBlockFormat());
    }
    cursor.endEditBlock();
    // The edits above went through a copied cursor. This sets the format on the editor itself, so
    // that what is typed next starts from the base formatting as well.
    editor.setCurrentCharFormat(MeetingNotesEditor::baseAttributes());
}

// The section

MeetingNotesSection::MeetingNotesSection(
    Presentation &presentation, double editorHeight, bool hidden, bool fillsColumn, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_context(presentation.context())
    , m_fillsColumn(fillsColumn)
    , m_expanded(expanded)
    , m_saveLocation([](QWidget *parent, const QString &name) {
        // The default asks the user for a path; setSaveLocation() can put another function in its
        // place.
        return askSaveLocation(parent, u"Download"_s, u"Markdown (*.md)"_s, u"md"_s, name);
    })
{
    setObjectName(u"transcript.notes"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // A section that fills its column builds none of this, so m_header, m_toggle, m_wordCount and
    // m_actions stay null together. follow() tests m_header for all four.
    if (!fillsColumn) {
        auto *divider = new Hairline(false, false, this);
        column->addWidget(divider);
        m_header = new QWidget(this);
        auto *header = new QHBoxLayout(m_header);
        header->setContentsMargins(Space::xl, Space::s, Space::xl, Space::s);
        header->setSpacing(Space::s);
        auto *toggle = new StyledButton(QuietButtonStyle {}, u"Hide notes"_s, u"transcript.notes.toggle"_s, m_header);
        auto *toggleRow = new ButtonRow(toggle, u"chevron.down"_s, u"NOTES"_s,
            ButtonRow::Look { .symbolSide = 10,
                .symbolFrameWidth = 12,
                .symbolColor = Theme::inkTertiary,
                .font = Typo::font(Typo::label),
                .textColor = Theme::inkTertiary });
        toggle->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        toggle->setMinimumWidth(toggleRow->sizeHint().width() + 2 * Space::m + Space::s);
        m_toggle = toggle;
        connect(toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
        header->addWidget(toggle);
        m_wordCount = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::inkTertiary, m_header);
        header->addWidget(m_wordCount);
        header->addStretch();
        m_actions = new QWidget(m_header);
        auto *actions = new QHBoxLayout(m_actions);
        actions->setContentsMargins(0, 0, 0, 0);
        actions->setSpacing(Space::xs);
        auto *copy = iconButton(u"doc.on.doc"_s, u"Copy notes"_s, u"transcript.notes.copy"_s, m_actions);
        auto *download
            = iconButton(u"square.and.arrow.down"_s, u"Download notes"_s, u"transcript.notes.download"_s, m_actions);
        // Replaces the tooltip that iconButton() took from the label.
        download->setToolTip(u"Download notes as Markdown"_s);
        connect(copy, &QAbstractButton::clicked, this, &MeetingNotesSection::copyNotes);
        connect(download, &QAbstractButton::clicked, this, &MeetingNotesSection::downloadNotes);
        actions->addWidget(copy);
        actions->addWidget(download);
        header->addWidget(m_actions);
        column->addWidget(m_header);
    }

    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *sendRow = new QHBoxLayout;
    sendRow->setContentsMargins(Space::xl, Space::xs + 10, Space::xl, Space::xs);
    sendRow->setSpacing(Space::s);
    m_send = new QCheckBox(u"Send with every ask"_s, m_body);
    m_send->setObjectName(u"transcript.notes.sendWithAsks"_s);
    m_send->setAccessibleName(u"Send with every ask"_s);
    m_send->setFont(Typo::font(Typo::callout));
    // Writing only a differing value ends the loop with follow(). If the store turns true
    // elsewhere, follow() checks the box, toggled(true) arrives here, the store already says true,
    // and nothing is written.
    connect(m_send, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_context.sendMeetingNotesWithAsks())
            m_context.setSendMeetingNotesWithAsks(on);
    });
    m_hint = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::inkMeta, m_body);
    sendRow->addWidget(m_send);
    sendRow->addWidget(m_hint);
    sendRow->addStretch();
    body->addLayout(sendRow);

    // Created before the format bar, which needs a reference to it, but added to the layout later,
    // so that it sits below the bar and the problem line.
    m_editor = new MeetingNotesEditor(m_body);
    body->addWidget(new MeetingNotesFormatBar(*m_editor, m_body));
    m_problem = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::danger, m_body);
    m_problem->setObjectName(u"transcript.notes.problem"_s);
    m_problem->setWordWrap(true);
    m_problem->setContentsMargins(Space::xl, Space::xs, Space::xl, Space::xs);
    body->addWidget(m_problem);
    // A filling section lets the editor take the spare height and ignores editorHeight. Otherwise
    // the height is fixed, with fractions cut off: 80.6 gives 80.
    if (fillsColumn) {
        body->addWidget(m_editor, 1);
        column->addWidget(m_body, 1);
    } else {
        m_editor->setFixedHeight(int(editorHeight));
        body->addWidget(m_editor);
        column->addWidget(m_body);
    }
    // Clicks reach the editor under it.
    m_placeholder = new TintedLabel(QString(), Typo::font(Typo::caption), Theme::inkTertiary, m_editor);
    m_placeholder->setObjectName(u"transcript.notes.placeholder"_s);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->move(Space::xl, 14);

    // The editor says "no notes" with nullopt, the store with an empty array. This converts one
    // way; the isEmpty() tests in this class convert back.
    m_editor->setOnChange(
        [this](const std::optional<QByteArray> &rtf) { m_context.updateMeetingNotes(rtf.value_or(QByteArray())); });
    connect(m_editor, &MeetingNotesEditor::problemChanged, this, &MeetingNotesSection::follow);
    // addNotifier() returns a handle that ends the subscription when destroyed, so the handles are
    // kept in m_notifiers. It doesn't call the function on registration, hence the explicit
    // follow() below.
    m_notifiers << m_context.bindableMeetingNotesRTF().addNotifier([this] { follow(); })
                << m_context.bindableSendMeetingNotesWithAsks().addNotifier([this] { follow(); });
    m_editor->apply(m_context.meetingNotesRTF().isEmpty() ? std::nullopt : std::optional(m_context.meetingNotesRTF()));
    follow();
    setVisible(!hidden);
}

MeetingNotesSection::~MeetingNotesSection() = default;

// Counts the changes from space to non-space, so runs of spaces and line breaks count once and a
// lone dash is a word: "a  b - c" gives "4 words". Empty text gives "0 words", which the header
// doesn't show because follow() blanks the label.
QString MeetingNotesSection::wordCountText(const QString &plainText)
{
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : plainText) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return QString::number(words) + (words == 1 ? u" word"_s : u" words"_s);
}

// The one place that refreshes the section. It runs after a change of the notes, the send setting,
// the editor's problem or the expanded state, and works everything out again, so repeated calls do
// no harm.
void MeetingNotesSection::follow()
{
    const QByteArray stored = m_context.meetingNotesRTF();
    // This pass may stem from the editor's own edit having just reached the store, so the notes
    // are offered through this call and not through apply(), which does the first load.
    m_editor->applyIfChangedExternally(stored.isEmpty() ? std::nullopt : std::optional(stored));
    const QString plain = MeetingNotesEditor::plainText(stored.isEmpty() ? std::nullopt : std::optional(stored));
    // Notes of nothing but white space count as empty, which hides the word count and the copy and
    // download buttons.
    const bool empty = text::isBlank(plain);
    const bool send = m_context.sendMeetingNotesWithAsks();
    if (m_send->isChecked() != send)
        m_send->setChecked(send);
    m_hint->setText(send ? u"Read with every question."_s
                         : u"Notes stay on "_s + PlatformWording::thisComputer() + u", saved with the call."_s);
    m_placeholder->setText(send ? u"Your notes for this meeting. Sent with every ask."_s
                                : u"Your notes for this meeting. Saved with the call, never sent to the AI."_s);
    // The placeholder lies in no layout, so it has to be resized by hand whenever its text
    // changes.
    m_placeholder->adjustSize();
    // Typed text that has not reached the store yet hides it too.
    m_placeholder->setVisible(empty && m_editor->document()->isEmpty());
    m_problem->setText(m_editor->problem());
    // Hidden when there is no problem, so that the line takes no room in the layout.
    m_problem->setVisible(!m_editor->problem().isEmpty());
    if (m_header) {
        m_wordCount->setText(empty ? QString() : wordCountText(plain));
        m_wordCount->setVisible(!empty);
        m_actions->setVisible(!empty);
        m_toggle->setAccessibleName(m_expanded ? u"Hide notes"_s : u"Show notes"_s);
        if (auto *row = m_toggle->findChild<ButtonRow *>())
            row->set(m_expanded ? u"chevron.down"_s : u"chevron.right"_s, u"NOTES"_s);
    }
    // A filling section has no toggle to open it again, so its body shows even if it was built
    // with expanded set to false.
    m_body->setVisible(m_expanded || m_fillsColumn);
}

void MeetingNotesSection::setExpanded(bool expanded)
{
    m_expanded = expanded;
    follow();
}

// Built from the plain text of the stored notes, so bold, italic and sizes don't reach the
// Markdown. The current time goes in at each call.
QString MeetingNotesSection::notesMarkdown() const
{
    const QByteArray stored = m_context.meetingNotesRTF();
    return MeetingContentExport::notesMarkdown(
        MeetingNotesEditor::plainText(stored.isEmpty() ? std::nullopt : std::optional(stored)),
        m_context.meetingTitle(), QDateTime::currentDateTime());
}

void MeetingNotesSection::copyNotes()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(notesMarkdown());
}

void MeetingNotesSection::downloadNotes()
{
    // Taken before the location is asked for, so the file holds the notes as they were at the
    // click.
    const QString document = notesMarkdown();
    QString name = MeetingContentExport::suggestedFilename(m_context.meetingTitle(), u"Notes"_s);
    // The test is case-sensitive: "Notes" becomes "Notes.md", "Notes.md" stays as it is.
    if (!name.endsWith(u".md"_s))
        name += u".md"_s;
    const QString path = m_saveLocation ? m_saveLocation(window(), name) : QString();
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves an existing file as it was.
    QSaveFile file(path);
    QString failure;
    // The chain stops at the first step that fails, so errorString() describes that step.
    if (!file.open(QIODevice::WriteOnly) || file.write(document.toUtf8()) < 0 || !file.commit())
        failure = file.errorString();
    if (!failure.isEmpty())
        m_presentation.notices().reportError(u"Couldn't save the notes: "_s + failure);
}

void MeetingNotesSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = Theme::surface.resolve(this);
    // Scales the theme colour's own alpha instead of overwriting it: 1.0 becomes 0.6, and 0.5
    // becomes 0.3.
    fill.setAlphaF(fill.alphaF() * 0.6);
    painter.fillRect(rect(), fill);
    // The editor sits inside m_body, so its origin is mapped into this widget's coordinates. A
    // collapsed section skips the patch, as the editor isn't visible then.
    if (m_editor && m_editor->isVisible())
        painter.fillRect(QRect(m_editor->mapTo(this, QPoint(0, 0)), m_editor->size()), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_MeetingNotesSection.cpp"
