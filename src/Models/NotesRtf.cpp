/*
 * Reads RTF into paragraphs of formatted runs and writes such a document back as RTF. Input
 * supplies bytes from memory or through a moving window; Reader walks them once with a stack of
 * groups, and deliver() routes the resulting text by the destination of the group on top. Literal
 * bytes gather in m_bytes and are decoded together, so flushBytes() has to run before the state
 * they belong to changes. write() uses control words that Reader understands, and plainText() and
 * rtf() are short cuts through the same two paths.
 */
#include "Models/NotesRtf.h"

#include <QHash>
#include <QStringList>

#include <unicode/ucnv.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmora::NotesRtf {

QString Document::plainText() const
{
    QStringList lines;
    lines.reserve(paragraphs.size());
    for (const Paragraph &paragraph : paragraphs) {
        QString line;
        for (const Run &run : paragraph.runs)
            line += run.text;
        // A forced line break is held as U+2028 inside its paragraph, so it and the paragraph ends
        // both come out as newlines.
        lines << line.replace(QChar::LineSeparator, u'\n');
    }
    return lines.join(u'\n');
}

void Document::append(const QString &text, const CharFormat &format)
{
    if (paragraphs.isEmpty())
        paragraphs.append(Paragraph {});
    if (text.isEmpty())
        return;
    QList<Run> &runs = paragraphs.last().runs;
    // Joining text of equal format keeps a long stretch in one run even when it arrives in several
    // decoded chunks.
    if (!runs.isEmpty() && runs.last().format == format)
        runs.last().text += text;
    else
        runs.append(Run { text, format });
}

namespace {

// The code page of a font's \fcharset; 0 leaves the document's.
int codePageOfCharset(int charset)
{
    static const std::pair<int, int> table[] = { { 0, 1252 }, { 77, 10000 }, { 128, 932 }, { 129, 949 }, { 130, 1361 },
        { 134, 936 }, { 136, 950 }, { 161, 1253 }, { 162, 1254 }, { 163, 1258 }, { 177, 1255 }, { 178, 1256 },
        { 186, 1257 }, { 204, 1251 }, { 222, 874 }, { 238, 1250 }, { 254, 437 } };
    for (const auto &[set, page] : table) {
        if (set == charset)
            return page;
    }
    return 0;
}

struct ConverterClose
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Bytes of a Windows code page as text; a code page ICU does not know reads as Latin-1.
class CodePages
{
public:
    QString decode(const QByteArray &bytes, int codePage)
    {
        UConverter *converter = converterFor(codePage);
        if (!converter)
            return QString::fromLatin1(bytes);
        // The converter is cached and used again, so state left by an earlier chunk is dropped.
        ucnv_reset(converter);
        // Room for two UTF-16 units per byte plus a terminator. A conversion that still does not
        // fit counts as a failure and takes the Latin-1 path below.
        QString text(bytes.size() * 2 + 1, Qt::Uninitialized);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
            bytes.constData(), int32_t(bytes.size()), &status);
        if (U_FAILURE(status))
            return QString::fromLatin1(bytes);
        text.truncate(length);
        return text;
    }

    // Whether every byte of the code page is a character of its own, so that its text may be
    // decoded in chunks.
    bool isSingleByte(int codePage)
    {
        UConverter *converter = converterFor(codePage);
        // Without a converter decode() falls back to Latin-1, which is one byte per character as
        // well.
        return !converter || ucnv_getMaxCharSize(converter) == 1;
    }

private:
    // Opens a converter on first use and caches the result, a failure included: the null entry
    // spares an unknown code page the three lookups next time. For 1251 the names tried are
    // windows-1251, cp1251 and ibm-1251. The pointer returned is borrowed; m_converters owns it.
    UConverter *converterFor(int codePage)
    {
        const auto found = m_converters.find(codePage);
        if (found != m_converters.end())
            return found->second.get();
        UConverter *opened = nullptr;
        const QByteArray number = QByteArray::number(codePage);
        for (const QByteArray &name :
            { QByteArray("windows-" + number), QByteArray("cp" + number), QByteArray("ibm-" + number) }) {
            UErrorCode status = U_ZERO_ERROR;
            opened = ucnv_open(name.constData(), &status);
            if (U_SUCCESS(status) && opened)
                break;
            opened = nullptr;
        }
        if (opened) {
            // Undecodable bytes become U+FFFD, never an error that loses the rest.
            UErrorCode status = U_ZERO_ERROR;
            ucnv_setToUCallBack(opened, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        }
        return m_converters.emplace(codePage, Converter(opened)).first->second.get();
    }

    std::map<int, Converter> m_converters;
};

enum class Destination {
    text,
    fontTable,
    listText, // the visible number or bullet of a list item, which the list itself stands for
    numbering, // an old-style list's description
    skipped,
};

// The state that ends with a brace group: openGroup() copies the enclosing entry and closeGroup()
// drops the copy, so bold set inside braces is gone after them.
struct GroupState
{
    CharFormat format; // family comes from `font`
    int font = -1; // -1: the document's default
    int unicodeSkip = 1;
    Destination destination = Destination::text;
};

// Held once per Reader, not per group, and carried from one paragraph to the next until \pard
// resets it.
struct ParagraphState
{
    int headingLevel = 0;
    ListStyle numbering = ListStyle::none; // from an old-style list description
    int numberingLevel = 0;
    int listOverride = 0; // a \lsN list
    int listLevel = -1; // \ilvlN
};

struct FontEntry
{
    QString name;
    int codePage = 0;
};

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Destinations that carry no text of the notes, skipped even without \*.
bool isSkippedDestination(QByteArrayView word)
{
    static const char *const names[] = { "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl",
        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "listtable", "listoverridetable",
        "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore", "fldinst",
        "filetbl", "revtbl", "pgdsctbl", "nonshppict", "shppict", "objdata", "annotation", "atnid", "atnauthor",
        "comment", "xe", "tc", "txe", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn", "bkmkstart",
        "bkmkend", "mmathPr", "private", "userprops", "docvar", "wgrffmtfilter", "template" };
    // Names are compared whole and by letter case, which is why variants such as "headerl" and
    // "headerr" stand in the list beside "header".
    for (const char *name : names) {
        if (word == name)
            return true;
    }
    return false;
}

// The RTF bytes: held whole, or read a window at a time from a file. Positions only move forward,
// bar a few bytes of look-back, so a window and a little before it are all that is held.
class Input
{
public:
    explicit Input(const QByteArray &bytes)
        : m_window(bytes)
        , m_size(bytes.size())
    { }
    Input(const ChunkRead &read, qsizetype size)
        : m_read(&read)
        , m_size(size)
    { }

    // Shrinks when a file turns out shorter than it was.
    qsizetype size() const { return m_size; }
    char at(qsizetype pos)
    {
        if (!contains(pos, 1))
            fill(pos);
        // A position past the bytes held reads as NUL, for instance after a refill that came back
        // short.
        return pos - m_start < m_window.size() ? m_window.at(pos - m_start) : '\0';
    }
    // At most a control word's worth.
    QByteArrayView view(qsizetype from, qsizetype count)
    {
        if (!contains(from, count))
            fill(from);
        // The result may be shorter than asked. It points into m_window, so it holds only until
        // the next fill().
        count = std::min(count, m_window.size() - (from - m_start));
        return QByteArrayView(m_window).sliced(from - m_start, std::max<qsizetype>(count, 0));
    }

private:
    static constexpr qsizetype windowBytes = 256 * 1024;
    static constexpr qsizetype lookBack = 64;

    bool contains(qsizetype from, qsizetype count) const
    {
        return from >= m_start && from + count <= m_start + m_window.size();
    }
    void fill(qsizetype pos)
    {
        if (!m_read)
            return;
        // Starting 64 bytes early keeps a control word just scanned, at most 32 letters, within
        // reach of view(). A fill at position 300000 puts m_start at 299936.
        m_start = std::max<qsizetype>(0, pos - lookBack);
        const qsizetype wanted = std::min(windowBytes, m_size - m_start);
        m_window = (*m_read)(m_start, wanted);
        // A short read is taken as the end of the data, so the ChunkRead must not return fewer
        // bytes than asked for another reason.
        if (m_window.size() < wanted)
            m_size = m_start + m_window.size();
    }

    // Borrowed: the ChunkRead has to outlive this Input and the Reader it is moved into. Null
    // means m_window holds the data whole.
    const ChunkRead *m_read = nullptr;
    QByteArray m_window;
    qsizetype m_start = 0;
    qsizetype m_size = 0;
};

// Good for a single read(): position, unit count and document are not reset. The loop in read()
// splits the input into braces, control sequences and literal bytes, and the other methods act on
// the group on top of m_groups.
class Reader
{
public:
    Reader(Input input, qsizetype start, qsizetype unitLimit)
        : m_data(std::move(input))
        , m_pos(start)
        , m_unitLimit(unitLimit)
    { }

    // Whether the text stopped at the unit limit with more of the document unread.
    bool stopped() const { return m_stopped; }

    Document read()
    {
        // finishParagraph() works on the last paragraph, so one must exist even when the input has
        // no text.
        m_document.paragraphs.append(Paragraph {});
        while (m_pos < m_data.size() && !m_stopped) {
            const char c = m_data.at(m_pos);
            if (c == '{') {
                ++m_pos;
                openGroup();
            } else if (c == '}') {
                ++m_pos;
                // The closing brace of the outermost group ends the document; whatever follows it
                // is not read.
                if (closeGroup())
                    break;
            } else if (c == '\\') {
                ++m_pos;
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                ++m_pos;
            } else {
                ++m_pos;
                literalByte(c);
            }
        }
        // Matters when the data ends with a group still open: the bytes gathered so far are
        // delivered, so a truncated document keeps its text.
        flushBytes();
        finishParagraph();
        return m_document;
    }

private:
    GroupState &state() { return m_groups.last(); }

    void openGroup()
    {
        flushBytes();
        m_pendingSkip = 0;
        // Past the depth limit a group is counted but not stored. Groups nested in it are counted
        // too, so the closing braces bring m_overflow back to 0 exactly where the first of them
        // ends.
        if (m_overflow > 0 || m_groups.size() >= maxGroupDepth) {
            ++m_overflow;
            return;
        }
        m_groups.append(m_groups.isEmpty() ? GroupState {} : m_groups.last());
        m_groupStart = true;
    }

    // True once the outermost group has closed.
    bool closeGroup()
    {
        // Has to come before the group is removed: deliver() takes destination, font and format
        // from the top of the stack, and after the outermost group there is no top left.
        flushBytes();
        m_pendingSkip = 0;
        if (m_overflow > 0) {
            --m_overflow;
            return false;
        }
        if (m_groups.isEmpty())
            return true;
        const Destination closed = state().destination;
        // Only the outer one of nested list-text groups is judged. A digit anywhere in its text
        // means a numbered list: "2." counts as numbered, while a bullet sign or "a)" does not.
        if (closed == Destination::listText && m_groups.size() > 1
            && m_groups.at(m_groups.size() - 2).destination != Destination::listText)
            m_listTextNumbered = m_listTextNumbered
                || std::any_of(m_listText.cbegin(), m_listText.cend(), [](QChar c) { return c.isDigit(); });
        m_groups.removeLast();
        return m_groups.isEmpty();
    }

    // Reads what follows a backslash. For "\fs24 Text" the word is "fs", the parameter is 24 and
    // m_pos ends on the "T".
    void controlSequence()
    {
        if (m_pos >= m_data.size())
            return;
        const char c = m_data.at(m_pos);
        if (!isAsciiLetter(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const qsizetype start = m_pos;
        // The bound of 32 is the size of the buffer below and must stay in step with it. Letters
        // beyond it are read as text.
        while (m_pos < m_data.size() && isAsciiLetter(m_data.at(m_pos)) && m_pos - start < 32)
            ++m_pos;
        // Copied: reading on may move the input's window.
        char letters[32];
        const QByteArrayView spelled = m_data.view(start, m_pos - start);
        std::copy(spelled.begin(), spelled.end(), letters);
        const QByteArrayView word(letters, spelled.size());
        std::optional<int> parameter;
        const qsizetype numberStart = m_pos;
        bool negative = false;
        if (m_pos < m_data.size() && m_data.at(m_pos) == '-') {
            negative = true;
            ++m_pos;
        }
        qint64 value = 0;
        qsizetype digits = 0;
        while (m_pos < m_data.size() && m_data.at(m_pos) >= '0' && m_data.at(m_pos) <= '9') {
            // Ten digits cannot overflow the qint64; further ones are consumed without being
            // counted, so they do not turn into text. The clamp below then brings 9999999999 down
            // to 2147483647.
            if (digits < 10)
                value = value * 10 + (m_data.at(m_pos) - '0');
            ++digits;
            ++m_pos;
        }
        if (digits > 0)
            parameter = int(std::clamp<qint64>(negative ? -value : value, -2147483647, 2147483647));
        else if (negative)
            m_pos = numberStart; // a lone "-" is text
        // One space after a control word is its delimiter; a second one is text.
        if (m_pos < m_data.size() && m_data.at(m_pos) == ' ')
            ++m_pos;
        controlWord(word, parameter);
    }

    void controlSymbol(char c)
    {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            literalByte(c);
            return;
        case '\'': {
            if (m_pos + 1 >= m_data.size()) {
                m_pos = m_data.size();
                return;
            }
            const int high = hexDigit(m_data.at(m_pos));
            const int low = hexDigit(m_data.at(m_pos + 1));
            if (high < 0 || low < 0)
                return; // not an escape after all; its characters read as text
            m_pos += 2;
            // The byte joins m_bytes instead of being decoded alone, so a two-byte character
            // written as two escapes comes out whole.
            literalByte(char(high * 16 + low));
            return;
        }
        case '*':
            if (m_overflow == 0 && m_groupStart && !m_groups.isEmpty())
                m_ignorable = true;
            return;
        case '~':
            text(QString(QChar::Nbsp));
            return;
        case '_':
            // U+2011 is the non-breaking hyphen.
            text(QString(QChar(0x2011)));
            return;
        case '\r':
        case '\n':
            controlWord("par", std::nullopt);
            return;
        default: // \- optional hyphen, \| \: and the like carry no text
            if (m_pendingSkip > 0)
                --m_pendingSkip;
            return;
        }
    }

    void controlWord(QByteArrayView word, std::optional<int> parameter)
    {
        // Both flags concern just the first control word of a group. They are copied and cleared
        // before the early returns, so they cannot linger for a later word.
        const bool startsGroup = m_groupStart;
        const bool ignorable = m_ignorable;
        m_groupStart = false;
        m_ignorable = false;
        // Handled ahead of the checks below: in a skipped or overflowing group the bytes must be
        // passed over too, or a brace among them would shift the group count.
        if (word == "bin") {
            flushBytes();
            // Binary data, whatever the destination: never read as text or braces.
            m_pos += std::clamp<qsizetype>(parameter.value_or(0), 0, m_data.size() - m_pos);
            return;
        }
        if (m_overflow > 0 || m_groups.isEmpty())
            return;
        // The bytes gathered so far came before this word and must be delivered under the old
        // font, format and code page.
        flushBytes();
        GroupState &group = state();
        if (group.destination == Destination::skipped)
            return;

        if (startsGroup) {
            if (word == "fonttbl") {
                group.destination = Destination::fontTable;
                return;
            }
            if (word == "pn") {
                // "\pn" alone means a numbered list at level 1, until a \pnlvl word inside the
                // group says otherwise.
                group.destination = Destination::numbering;
                m_paragraph.numbering = ListStyle::numbered;
                m_paragraph.numberingLevel = 1;
                return;
            }
            if (word == "listtext" || word == "pntext") {
                group.destination = Destination::listText;
                m_listText.clear();
                return;
            }
            if (isSkippedDestination(word)) {
                group.destination = Destination::skipped;
                return;
            }
        }
        // The star marks a group that may be dropped when its word is not known. Known
        // destinations have returned above; "fldrslt" is let through because it holds the visible
        // result of a field.
        if (ignorable && word != "fldrslt") {
            group.destination = Destination::skipped;
            return;
        }
        // "u" is exempt because it begins a character of its own, and "uc" because it changes the
        // length of later fallbacks.
        if (m_pendingSkip > 0 && group.destination == Destination::text && word != "u" && word != "uc") {
            // A control word inside a \uN fallback is part of the fallback.
            --m_pendingSkip;
            return;
        }

        // A missing number reads as 1, so \b turns bold on and \b0 turns it off.
        const int value = parameter.value_or(1);
        CharFormat &format = group.format;
        if (group.destination == Destination::fontTable) {
            if (word == "f") {
                // Opens the entry that the following charset, code page and name go to.
                // literalByte() decodes the name in this entry's code page, so the charset takes
                // effect only on name bytes that come after it.
                m_fontEntry = value;
                m_fontName.clear();
            } else if (word == "fcharset") {
                m_fonts[m_fontEntry].codePage = codePageOfCharset(value);
            } else if (word == "cpg") {
                m_fonts[m_fontEntry].codePage = value;
            } else if (word == "u" && parameter) {
                unicode(*parameter);
            } else if (word == "uc") {
                group.unicodeSkip = std::clamp(value, 0, 8);
            }
            return;
        }
        if (group.destination == Destination::numbering) {
            if (word == "pnlvlblt") {
                m_paragraph.numbering = ListStyle::bullet;
            } else if (word == "pnlvlbody") {
                m_paragraph.numbering = ListStyle::numbered;
            } else if (word == "pnlvl" && value >= 1 && value <= 9) {
                m_paragraph.numberingLevel = value;
            }
            return;
        }

        if (word == "par" || word == "sect" || word == "page") {
            newParagraph();
        } else if (word == "line") {
            text(QString(QChar::LineSeparator));
        } else if (word == "tab") {
            text(u"\t"_s);
        } else if (word == "u" && parameter) {
            unicode(*parameter);
        } else if (word == "uc") {
            group.unicodeSkip = std::clamp(value, 0, 8);
        } else if (word == "ansi") {
            m_codePage = 1252;
        } else if (word == "mac") {
            m_codePage = 10000;
        } else if (word == "pc") {
            m_codePage = 437;
        } else if (word == "pca") {
            m_codePage = 850;
        } else if (word == "ansicpg") {
            m_codePage = value;
        } else if (word == "deff") {
            m_defaultFont = value;
        } else if (word == "plain") {
            format = CharFormat {};
            group.font = -1;
        } else if (word == "pard") {
            m_paragraph = ParagraphState {};
        } else if (word == "f") {
            group.font = value;
        } else if (word == "fs") {
            // \fs counts half points: 24 gives 12 pt, and the cap of 3276 gives 1638 pt. A
            // missing, zero or negative number gives 0, a size that write() leaves out.
            format.pointSize = parameter && *parameter > 0 ? std::min(*parameter, 3276) / 2.0 : 0;
        } else if (word == "b") {
            format.bold = value != 0;
        } else if (word == "i") {
            format.italic = value != 0;
        } else if (word == "ulnone") {
            format.underline = false;
        } else if (word.startsWith("ul") && !word.startsWith("ulc")) {
            format.underline = value != 0;
        } else if (word == "strike" || word == "striked") {
            format.strikeOut = value != 0;
        } else if (word == "outlinelevel") {
            // The number counts from 0: 0 to 5 become headings 1 to 6, and another value makes it
            // body text. write() subtracts the 1 again.
            m_paragraph.headingLevel = value >= 0 && value <= 5 ? value + 1 : 0;
        } else if (word == "ls") {
            m_paragraph.listOverride = value;
        } else if (word == "ilvl") {
            m_paragraph.listLevel = std::clamp(value, 0, 8);
        } else if (word == "emdash") {
            text(u"—"_s);
        } else if (word == "endash") {
            text(u"–"_s);
        } else if (word == "bullet") {
            text(u"•"_s);
        } else if (word == "lquote") {
            text(u"‘"_s);
        } else if (word == "rquote") {
            text(u"’"_s);
        } else if (word == "ldblquote") {
            text(u"“"_s);
        } else if (word == "rdblquote") {
            text(u"”"_s);
        }
    }

    void unicode(int code)
    {
        // The number is a signed 16-bit value: -10179 becomes 55357, or 0xD83D, the first half of
        // a surrogate pair. The second half comes as an escape of its own.
        if (code < 0)
            code += 65536;
        // Without this, text() would take the character for part of the previous escape's fallback
        // and drop it.
        m_pendingSkip = 0;
        if (code >= 0 && code <= 0xFFFF)
            text(QString(QChar(char16_t(code))));
        m_pendingSkip = state().unicodeSkip;
    }

    void literalByte(char byte)
    {
        if (m_overflow > 0 || m_groups.isEmpty())
            return;
        m_groupStart = false;
        m_ignorable = false;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        const Destination destination = state().destination;
        if (destination == Destination::skipped || destination == Destination::numbering)
            return;
        // The code page goes with the font, so one document may mix several; in the font table it
        // is that of the entry being filled.
        const int codePage = codePageOfFont(destination == Destination::fontTable ? m_fontEntry : state().font);
        // m_bytes must hold bytes of a single code page, since decode() takes one for the lot.
        if (!m_bytes.isEmpty() && codePage != m_bytesCodePage)
            flushBytes();
        m_bytesCodePage = codePage;
        m_bytes.append(byte);
        // A long run of text is decoded as it goes, never held whole: a chunk of a multi-byte
        // code page's text only once it is long enough that a character split at its end is rare.
        constexpr qsizetype chunk = 64 * 1024;
        constexpr qsizetype multiByteChunk = 4 * 1024 * 1024;
        if ((m_bytes.size() >= chunk && m_codePages.isSingleByte(codePage)) || m_bytes.size() >= multiByteChunk)
            flushBytes();
    }

    int codePageOfFont(int font) const
    {
        // A negative font stands for the default one. A font that is not in the table, or has no
        // code page, falls back to the document's.
        const auto found = m_fonts.constFind(font < 0 ? m_defaultFont : font);
        if (found != m_fonts.constEnd() && found->codePage > 0)
            return found->codePage;
        return m_codePage;
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        const QString decoded = m_codePages.decode(m_bytes, m_bytesCodePage);
        m_bytes.clear();
        deliver(decoded);
    }

    // Text that is not a literal byte: an escape that stands for characters.
    void text(const QString &characters)
    {
        if (m_groups.isEmpty() || m_overflow > 0)
            return;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        // The bytes gathered so far stand before this character in the text.
        flushBytes();
        deliver(characters);
    }

    void deliver(const QString &characters)
    {
        switch (state().destination) {
        case Destination::text: {
            QString shown;
            shown.reserve(characters.size());
            for (const QChar c : characters) {
                // Drops control characters except the tab. The U+2028 that \line delivers passes.
                if (c.unicode() >= 0x20 || c == u'\t')
                    shown.append(c);
            }
            CharFormat format = state().format;
            const int font = state().font < 0 ? m_defaultFont : state().font;
            format.family = m_fonts.value(font).name;
            // Units are UTF-16 code units, plus one per paragraph break. With a limit of 100 and
            // 95 used, a text of 10 is cut to 5 and reading stops; a text of 5 fits and reading
            // goes on until more arrives.
            if (m_units + shown.size() > m_unitLimit) {
                shown.truncate(std::max<qsizetype>(0, m_unitLimit - m_units));
                m_stopped = true;
            }
            m_units += shown.size();
            m_document.append(shown, format);
            return;
        }
        case Destination::fontTable:
            for (const QChar c : characters) {
                // A semicolon ends a font's name. The name may come in several deliveries, so it
                // gathers in m_fontName until then.
                if (c == u';') {
                    m_fonts[m_fontEntry].name = m_fontName.trimmed();
                    m_fontName.clear();
                } else if (m_fontName.size() < 256 && c.unicode() >= 0x20) {
                    m_fontName.append(c);
                }
            }
            return;
        case Destination::listText:
            // This text serves only the search for a digit in closeGroup(), so its growth is
            // bounded.
            if (m_listText.size() < 64)
                m_listText += characters;
            return;
        case Destination::numbering:
        case Destination::skipped:
            return;
        }
    }

    void finishParagraph()
    {
        Paragraph &paragraph = m_document.paragraphs.last();
        // Applied when the paragraph ends, so a setting found anywhere in it covers the whole
        // paragraph.
        paragraph.headingLevel = m_paragraph.headingLevel;
        // An old-style description takes precedence over \lsN. \ilvl counts from 0 and listLevel
        // from 1, so \ilvl2 gives level 3; without \ilvl the level of the description is used.
        if (m_paragraph.numbering != ListStyle::none) {
            paragraph.list = m_paragraph.numbering;
            paragraph.listLevel
                = m_paragraph.listLevel >= 0 ? m_paragraph.listLevel + 1 : std::max(1, m_paragraph.numberingLevel);
        } else if (m_paragraph.listOverride > 0) {
            // The list's own definition lies in a skipped table, so the visible marker has to tell
            // numbers from bullets.
            paragraph.list = m_listTextNumbered ? ListStyle::numbered : ListStyle::bullet;
            paragraph.listLevel = std::max(0, m_paragraph.listLevel) + 1;
        }
    }

    void newParagraph()
    {
        // Each paragraph is a line of the plain text.
        if (++m_units > m_unitLimit) {
            // Leaves the paragraph unfinished here; read() finishes the last one after its loop
            // ends.
            m_stopped = true;
            return;
        }
        finishParagraph();
        m_document.paragraphs.append(Paragraph {});
        // m_paragraph carries over to the new paragraph, but the marker is judged afresh, from
        // that item's own list text.
        m_listTextNumbered = false;
    }

    Input m_data;
    qsizetype m_pos = 0;
    qsizetype m_unitLimit = 0;
    qsizetype m_units = 0;
    bool m_stopped = false;
    QList<GroupState> m_groups;
    int m_overflow = 0; // groups opened past the depth limit, skipped whole
    bool m_groupStart = false; // nothing read yet in the group just opened
    bool m_ignorable = false; // the group began with \*
    int m_pendingSkip = 0; // fallback characters of a \uN still to drop
    Document m_document;
    ParagraphState m_paragraph;
    bool m_listTextNumbered = false;
    QString m_listText;
    QHash<int, FontEntry> m_fonts;
    int m_fontEntry = 0;
    QString m_fontName;
    int m_defaultFont = 0;
    int m_codePage = 1252;
    // Literal bytes not yet decoded, all in the code page m_bytesCodePage.
    QByteArray m_bytes;
    int m_bytesCodePage = 1252;
    CodePages m_codePages;
};

// Where the RTF begins, after a byte-order mark and white space; none when it does not begin as
// RTF.
std::optional<qsizetype> rtfStart(Input &input)
{
    qsizetype start = 0;
    if (input.view(0, 3) == "\xEF\xBB\xBF")
        start = 3;
    while (start < input.size() && QChar::isSpace(uchar(input.at(start))))
        ++start;
    // The version digit after "\rtf" is not checked.
    if (input.view(start, 5) != "{\\rtf")
        return std::nullopt;
    return start;
}

// In the font table a \line is no character, so a name keeps its line separator as \uN.
enum class LineSeparators { asLine, asCharacter };

void appendEscaped(QByteArray &out, const QString &text, LineSeparators separators = LineSeparators::asLine)
{
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\\' || code == u'{' || code == u'}') {
            out += '\\';
            out += char(code);
        } else if (code == u'\t') {
            // The space belongs to the control word; without it a letter that follows would become
            // part of the word.
            out += "\\tab ";
        } else if (code == QChar::LineSeparator && separators == LineSeparators::asLine) {
            out += "\\line ";
        } else if (code >= 0x20 && code < 0x7F) {
            out += char(code);
        } else if (code >= 0x7F) {
            // Signed 16-bit, as RTF reads \uN; a character outside the BMP is two escapes.
            out += "\\u" + QByteArray::number(int(qint16(code))) + '?';
        }
    }
}

} // namespace

std::optional<Document> read(const QByteArray &rtf)
{
    Input input(rtf);
    const std::optional<qsizetype> start = rtfStart(input);
    if (!start)
        return std::nullopt;
    return Reader(std::move(input), *start, std::numeric_limits<qsizetype>::max()).read();
}

// `read` is used only until this returns. When the data does not begin as RTF, `*more` keeps its
// old value.
std::optional<Document> read(const ChunkRead &read, qint64 size, qsizetype unitLimit, bool *more)
{
    Input input(read, qsizetype(size));
    const std::optional<qsizetype> start = rtfStart(input);
    if (!start)
        return std::nullopt;
    Reader reader(std::move(input), *start, unitLimit);
    Document document = reader.read();
    if (more)
        *more = reader.stopped();
    return document;
}

QByteArray write(const Document &document)
{
    // The families in order of first use. A family's font number is its index plus 1, because \f0
    // is the nameless default.
    QStringList families;
    for (const Paragraph &paragraph : document.paragraphs) {
        for (const Run &run : paragraph.runs) {
            if (!run.format.family.isEmpty() && !families.contains(run.format.family))
                families << run.format.family;
        }
    }
    // \deff0 points at the font with the empty name, so a run without a family reads back without
    // one.
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fnil ;}";
    for (qsizetype i = 0; i < families.size(); ++i) {
        out += "{\\f" + QByteArray::number(i + 1) + "\\fnil ";
        appendEscaped(out, QString(families.at(i)).remove(u';'), LineSeparators::asCharacter);
        out += ";}";
    }
    out += "}\n";

    int numbers[10] = {};
    for (qsizetype index = 0; index < document.paragraphs.size(); ++index) {
        const Paragraph &paragraph = document.paragraphs.at(index);
        // \par separates paragraphs and does not end them: three paragraphs get two, and read()
        // gives three back.
        if (index > 0)
            out += "\\par\n";
        // Paragraph settings carry over in RTF, so without \pard a heading or list would spread to
        // the paragraphs after it.
        out += "\\pard";
        if (paragraph.headingLevel >= 1 && paragraph.headingLevel <= 6)
            out += "\\outlinelevel" + QByteArray::number(paragraph.headingLevel - 1);
        if (paragraph.list == ListStyle::none) {
            // A paragraph outside a list makes the numbering start again at every level.
            std::fill(std::begin(numbers), std::end(numbers), 0);
            out += ' ';
        } else {
            const int level = std::clamp(paragraph.listLevel, 1, 9);
            // Clears the levels below this one. Numbered items at levels 1, 2, 2, 1, 2 thus come
            // out as 1, 1, 2, 2, 1.
            std::fill(std::begin(numbers) + level, std::end(numbers), 0);
            // Level 2 gives \li720\fi-360\ilvl1: the indent grows by 360 per level and \ilvl
            // counts from 0.
            out += "\\li" + QByteArray::number(360 * level) + "\\fi-360\\ilvl" + QByteArray::number(level - 1);
            // The old-style description says what the list is; the list text shows it to readers
            // that know no lists.
            if (paragraph.list == ListStyle::bullet) {
                out += "{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\'95}}{\\pntext\\'95\\tab}";
            } else {
                const int number = ++numbers[level - 1];
                out += "{\\*\\pn\\pnlvlbody\\pndec\\pnindent360{\\pntxta.}}{\\pntext " + QByteArray::number(number)
                    + ".\\tab}";
            }
        }
        for (const Run &run : paragraph.runs) {
            QByteArray controls;
            const CharFormat &format = run.format;
            if (format.bold)
                controls += "\\b";
            if (format.italic)
                controls += "\\i";
            if (format.underline)
                controls += "\\ul";
            if (format.strikeOut)
                controls += "\\strike";
            // Written in half points: 10.5 pt becomes \fs21. Capping before the doubling keeps the
            // number within the 3276 that Reader accepts; a size that is zero, negative or not
            // finite is left out.
            if (format.pointSize > 0 && std::isfinite(format.pointSize))
                controls += "\\fs" + QByteArray::number(qRound(std::min(format.pointSize, 1638.0) * 2));
            if (!format.family.isEmpty())
                controls += "\\f" + QByteArray::number(families.indexOf(format.family) + 1);
            // A group per run ends its formats at the closing brace, so no words are needed to
            // turn them off.
            out += '{';
            // The space is written only after control words; directly after the brace it would
            // read as text.
            if (!controls.isEmpty())
                out += controls + ' ';
            appendEscaped(out, run.text);
            out += '}';
        }
    }
    out += "}";
    return out;
}

std::optional<QString> plainText(const std::optional<QByteArray> &rtf)
{
    // Missing data, empty data and data that does not begin as RTF all give nullopt, while an RTF
    // document without text gives an empty string.
    if (!rtf || rtf->isEmpty())
        return std::nullopt;
    const std::optional<Document> document = read(*rtf);
    if (!document)
        return std::nullopt;
    return document->plainText();
}

std::optional<QByteArray> rtf(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    Document document;
    // Blank lines become paragraphs as well: "a\n\nb" gives three, the middle one without runs,
    // and plainText() joins them with newlines again.
    for (const QString &line : text.split(u'\n')) {
        document.paragraphs.append(Paragraph {});
        document.append(line, CharFormat {});
    }
    return write(document);
}

} // namespace velmora::NotesRtf
