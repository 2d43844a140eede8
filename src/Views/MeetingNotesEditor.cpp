/*
 * Moves meeting notes between stored RTF and the live QTextDocument, with NotesRtf::Document as
 * the middle form. A load runs from apply() through NotesRtf::read() to setRichText(); an edit
 * runs from textChanged through reportEdit(), rtf() and richText() to the callback. m_lastKnown
 * holds the bytes last loaded or reported, so the editor's own save coming back causes no reload,
 * and m_loading mutes reports while a load changes the document. Rich pastes pass through the same
 * middle form.
 */
#include "Views/MeetingNotesEditor.h"

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QHash>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Qt keeps text sizes in points; the notes keep device-independent pixels, as the tokens do.
constexpr double pointsPerPixel = 72.0 / 96.0;

// Point sizes become pixels rounded to the nearest half, which absorbs floating-point drift
// between save and load: 11.25 pt / 0.75 gives 15, and 12.3 pt gives 16.4, kept as 16.5. Semi-bold
// counts as bold and comes back as plain Bold.
NotesRtf::CharFormat notesFormatOf(const QTextCharFormat &format)
{
    NotesRtf::CharFormat kept;
    kept.bold = format.fontWeight() >= QFont::DemiBold;
    kept.italic = format.fontItalic();
    kept.underline = format.fontUnderline();
    kept.strikeOut = format.fontStrikeOut();
    if (format.hasProperty(QTextFormat::FontPointSize))
        kept.pointSize = std::round(format.fontPointSize() / pointsPerPixel * 2) / 2;
    else if (format.hasProperty(QTextFormat::FontPixelSize))
        kept.pointSize = format.intProperty(QTextFormat::FontPixelSize);
    // Zero stands for "no size of its own": textFormatOf() then sets none, and changeSize() starts
    // from bodySize.
    if (!std::isfinite(kept.pointSize) || kept.pointSize < 0)
        kept.pointSize = 0;
    // Only the first family of a fallback list is kept; an empty list gives an empty name, which
    // textFormatOf() leaves out.
    if (format.hasProperty(QTextFormat::FontFamilies))
        kept.family = format.fontFamilies().toStringList().value(0);
    return kept;
}

// Sets only the properties that are on, so everything else falls back to the document's default
// font.
QTextCharFormat textFormatOf(const NotesRtf::CharFormat &kept)
{
    QTextCharFormat format;
    if (kept.bold)
        format.setFontWeight(QFont::Bold);
    if (kept.italic)
        format.setFontItalic(true);
    if (kept.underline)
        format.setFontUnderline(true);
    if (kept.strikeOut)
        format.setFontStrikeOut(true);
    if (kept.pointSize > 0)
        format.setFontPointSize(kept.pointSize * pointsPerPixel);
    if (!kept.family.isEmpty())
        format.setFontFamilies(QStringList { kept.family });
    return format;
}

QTextListFormat::Style listStyleOf(NotesRtf::ListStyle style, int level)
{
    if (style == NotesRtf::ListStyle::numbered)
        return QTextListFormat::ListDecimal;
    static const QTextListFormat::Style bullets[]
        = { QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare };
    // Levels count from 1 and the three marks repeat, so level 4 is a disc again. A level of 0
    // would index before the array; setRichText() clamps to 1..9 first.
    return bullets[(level - 1) % 3];
}

// richText() stores every list style outside these three as numbered, so lettered and roman lists
// come back as decimal ones.
bool isBulletStyle(QTextListFormat::Style style)
{
    return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle
        || style == QTextListFormat::ListSquare;
}

QFont baseFont()
{
    QFont font = Typo::font(Typo::body);
    font.setPointSizeF(MeetingNotesEditor::bodySize * pointsPerPixel);
    return font;
}

} // namespace

MeetingNotesEditor::MeetingNotesEditor(QWidget *parent)
    : QTextEdit(parent)
{
    setObjectName(u"transcript.notes.editor"_s);
    setAccessibleName(u"Meeting notes"_s);
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The host's background shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDefaultFont(baseFont());
    applyMargins();
    setCurrentCharFormat(baseAttributes());
    // Connected last, so nothing the constructor does to the document reaches reportEdit().
    connect(this, &QTextEdit::textChanged, this, &MeetingNotesEditor::reportEdit);
}

MeetingNotesEditor::~MeetingNotesEditor() = default;

bool MeetingNotesEditor::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange)
        followScheme();
    return QTextEdit::event(event);
}

void MeetingNotesEditor::followScheme()
{
    // Text without a colour of its own is drawn in the text token of the window's scheme.
    const QColor ink = Theme::ink.resolve(this);
    // setPalette() sends another PaletteChange, which comes back here through event(); this check
    // ends that loop.
    if (palette().color(QPalette::Text) == ink && palette().color(QPalette::Base) == Qt::transparent)
        return;
    QPalette colours = palette();
    colours.setColor(QPalette::Text, ink);
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
}

// The margins belong to the document's root frame, which clear() rebuilds, so apply() has to set
// them again after filling the document.
void MeetingNotesEditor::applyMargins()
{
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    frame.setLeftMargin(24);
    frame.setRightMargin(24);
    frame.setTopMargin(12);
    frame.setBottomMargin(12);
    document()->rootFrame()->setFrameFormat(frame);
}

void MeetingNotesEditor::apply(const std::optional<QByteArray> &rtf)
{
    // Recorded even when the bytes turn out unreadable, so offering the same bytes again does not
    // repeat the load.
    m_lastKnown = rtf;
    // Clearing and filling the document emit textChanged; without this flag reportEdit() would
    // hand the load back as a user's edit.
    m_loading = true;
    // A load is not an edit to undo.
    document()->setUndoRedoEnabled(false);
    std::optional<NotesRtf::Document> read;
    // Absent and empty notes are not read at all: both give an empty editor that can be typed in.
    // Only non-empty bytes that fail to parse count as unreadable.
    if (rtf && !rtf->isEmpty())
        read = NotesRtf::read(*rtf);
    if (read) {
        setRichText(*document(), *read);
    } else {
        document()->clear();
    }
    applyMargins();
    if (!read)
        setCurrentCharFormat(baseAttributes());
    // Turning undo off emptied the history, so it starts afresh here, after the margins and base
    // format are in place.
    document()->setUndoRedoEnabled(true);
    m_loading = false;
    // Stored notes that cannot be read are kept as stored: nothing typed here may replace them.
    const bool unreadable = rtf && !rtf->isEmpty() && !read;
    // Set on every load, so readable notes arriving later turn editing on again.
    setReadOnly(unreadable);
    setProblem(unreadable ? u"These saved notes could not be read. They are kept as they were saved, and editing is "
                            u"off so nothing replaces them."_s
                          : QString());
}

void MeetingNotesEditor::applyIfChangedExternally(const std::optional<QByteArray> &rtf)
{
    // None and an empty byte array compare as different, so a change from one to the other reloads
    // although both show nothing.
    if (rtf == m_lastKnown)
        return;
    apply(rtf);
}

void MeetingNotesEditor::reportEdit()
{
    if (m_loading || isReadOnly())
        return;
    // Stays none for an emptied document, so the callback is told there are no notes instead of
    // getting the RTF of a blank page.
    std::optional<QByteArray> value;
    if (!document()->isEmpty()) {
        value = rtf(*document());
        if (!value) {
            // m_lastKnown stays at the last stored bytes and the callback is not run. If those
            // bytes are offered again they count as unchanged, so the long text stays on screen to
            // be shortened.
            setProblem(u"These notes are too long to save. The last saved notes are kept; shorten them to save "
                       u"again."_s);
            return;
        }
    }
    setProblem(QString());
    // Must come before the callback: if that leads straight back to applyIfChangedExternally()
    // with the same bytes, they already match and the caret stays put.
    m_lastKnown = value;
    if (m_onChange)
        m_onChange(value);
}

void MeetingNotesEditor::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    // Stored before the signal, so a slot that calls problem() reads the new text.
    m_problem = problem;
    Q_EMIT problemChanged();
}

void MeetingNotesEditor::toggleBold()
{
    QTextCharFormat format;
    // Uses the same DemiBold threshold as notesFormatOf(). The format at the caret decides for a
    // mixed selection, and merging a format that holds only the weight leaves family, size and
    // colour alone.
    format.setFontWeight(currentCharFormat().fontWeight() >= QFont::DemiBold ? QFont::Normal : QFont::Bold);
    mergeCurrentCharFormat(format);
}

void MeetingNotesEditor::toggleItalic()
{
    QTextCharFormat format;
    format.setFontItalic(!currentCharFormat().fontItalic());
    mergeCurrentCharFormat(format);
}

void MeetingNotesEditor::toggleUnderline()
{
    QTextCharFormat format;
    format.setFontUnderline(!currentCharFormat().fontUnderline());
    mergeCurrentCharFormat(format);
}

// Steps in pixels and writes points. Text without a size counts as 15, so a step of 1 gives 16
// pixels, or 12 pt. Results stay within 6 to 96 pixels, so parts that reach a limit lose their
// difference in size.
void MeetingNotesEditor::changeSize(int step)
{
    const auto sizeOf = [](const QTextCharFormat &format) {
        const double kept = notesFormatOf(format).pointSize;
        return kept > 0 ? kept : double(bodySize);
    };
    const auto resized = [&](const QTextCharFormat &format) {
        QTextCharFormat change;
        change.setFontPointSize(std::clamp(sizeOf(format) + step, 6.0, 96.0) * pointsPerPixel);
        return change;
    };
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        mergeCurrentCharFormat(resized(currentCharFormat()));
        return;
    }
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    // Groups the changes to all parts into one undo step.
    cursor.beginEditBlock();
    // Each part keeps its own size relation to the others.
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the selection: with 5 to 12 selected, a fragment at 8 of length
            // 10 changes from 8 to 12, while one covering 0 to 4 gives from 5, to 4 and is
            // skipped.
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            QTextCursor part(document());
            part.setPosition(from);
            part.setPosition(to, QTextCursor::KeepAnchor);
            part.mergeCharFormat(resized(fragment.charFormat()));
        }
    }
    cursor.endEditBlock();
}

QString MeetingNotesEditor::plainText(const std::optional<QByteArray> &rtf)
{
    return NotesRtf::plainText(rtf).value_or(QString());
}

std::optional<QByteArray> MeetingNotesEditor::rtf(const QTextDocument &document)
{
    QByteArray stored = NotesRtf::write(richText(document));
    // The limit applies to the RTF bytes, markup included, not to the characters typed. Exactly
    // 2,097,152 bytes still pass.
    if (stored.size() > maxStoredBytes)
        return std::nullopt;
    return stored;
}

NotesRtf::Document MeetingNotesEditor::richText(const QTextDocument &document)
{
    NotesRtf::Document kept;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        NotesRtf::Paragraph paragraph;
        paragraph.headingLevel = std::clamp(block.blockFormat().headingLevel(), 0, 6);
        if (const QTextList *list = block.textList()) {
            const QTextListFormat format = list->format();
            paragraph.list
                = isBulletStyle(format.style()) ? NotesRtf::ListStyle::bullet : NotesRtf::ListStyle::numbered;
            paragraph.listLevel = std::clamp(format.indent(), 1, 9);
        }
        // Added before its fragments are looked at, so a blank line, which has none, is kept as a
        // paragraph.
        kept.paragraphs.append(paragraph);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Qt marks an inline object such as an image with the object replacement character;
            // removing it keeps stray marks out of the stored text.
            if (fragment.isValid())
                kept.append(
                    fragment.text().remove(QChar::ObjectReplacementCharacter), notesFormatOf(fragment.charFormat()));
        }
    }
    return kept;
}

void MeetingNotesEditor::setRichText(QTextDocument &document, const NotesRtf::Document &richText)
{
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    QHash<int, QTextList *> lists; // the list of each level in the current run of list items
    // A cleared document already holds one block, which the first paragraph takes over; inserting
    // a block for it would leave a blank line on top. Later blocks get fresh formats, so they
    // inherit neither list nor character style from the one before.
    bool first = true;
    for (const NotesRtf::Paragraph &paragraph : richText.paragraphs) {
        QTextBlockFormat block;
        block.setHeadingLevel(paragraph.headingLevel);
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, QTextCharFormat());
        first = false;
        if (paragraph.list == NotesRtf::ListStyle::none) {
            // Ordinary text ends the run of lists, so a numbered item after it starts again at 1.
            lists.clear();
        } else {
            const int level = std::clamp(paragraph.listLevel, 1, 9);
            // Going back to a shallower level forgets the deeper lists. For levels 1, 2, 1, 2 the
            // second level 1 item continues its list as number 2, while the last item opens a new
            // level 2 list.
            for (auto it = lists.begin(); it != lists.end();)
                it = it.key() > level ? lists.erase(it) : std::next(it);
            const QTextListFormat::Style style = listStyleOf(paragraph.list, level);
            QTextList *list = lists.value(level);
            // A change of style at the same level, such as bullets followed by numbers, starts a
            // new list that replaces the old one in the map.
            if (list && list->format().style() == style) {
                list->add(cursor.block());
            } else {
                QTextListFormat format;
                format.setStyle(style);
                format.setIndent(level);
                lists.insert(level, cursor.createList(format));
            }
        }
        for (const NotesRtf::Run &run : paragraph.runs)
            cursor.insertText(run.text, textFormatOf(run.format));
    }
    cursor.endEditBlock();
}

bool MeetingNotesEditor::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasFormat(u"text/rtf"_s) || source->hasFormat(u"application/rtf"_s)
        || QTextEdit::canInsertFromMimeData(source);
}

void MeetingNotesEditor::insertFromMimeData(const QMimeData *source)
{
    // Pasted rich text keeps only what the notes keep, so what is shown is what is stored.
    std::optional<NotesRtf::Document> pasted;
    // RTF is preferred over HTML. The second type is tried only when the first is absent or cannot
    // be read.
    for (const QString &type : { u"text/rtf"_s, u"application/rtf"_s }) {
        if (!pasted && source->hasFormat(type))
            pasted = NotesRtf::read(source->data(type));
    }
    if (!pasted && source->hasHtml()) {
        // The HTML is laid out in a scratch document, and richText() then drops whatever the notes
        // have no place for, such as colours and images.
        QTextDocument html;
        html.setHtml(source->html());
        pasted = richText(html);
    }
    if (!pasted) {
        // Reached by plain text, and by RTF that cannot be read when no HTML comes with it.
        QTextEdit::insertFromMimeData(source);
        return;
    }
    QTextDocument kept;
    setRichText(kept, *pasted);
    // Inserting at the text cursor replaces the selection, and the change is reported through
    // textChanged like typing.
    textCursor().insertFragment(QTextDocumentFragment(&kept));
    ensureCursorVisible();
}

void MeetingNotesEditor::keyPressEvent(QKeyEvent *event)
{
    // The toggles would change even a read-only document, as that state only blocks the user's
    // input, so there the keys go straight to the base class.
    if (!isReadOnly()) {
        if (event->matches(QKeySequence::Bold)) {
            toggleBold();
            return;
        }
        if (event->matches(QKeySequence::Italic)) {
            toggleItalic();
            return;
        }
        if (event->matches(QKeySequence::Underline)) {
            toggleUnderline();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

} // namespace velmora

#include "moc_MeetingNotesEditor.cpp"
