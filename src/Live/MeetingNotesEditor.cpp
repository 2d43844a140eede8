/*
 * Converts meeting notes between RTF bytes and plain text. plainText scans the bytes once, keeping
 * a stack of open groups that says whether text is being dropped and how many fallback characters
 * follow a Unicode escape; broken or cut-off input gives none, not partial text. rtf writes a
 * small document using only constructs that plainText reads back, so a change to the escapes on
 * one side needs a matching change on the other.
 */
#include "Live/MeetingNotesEditor.h"

#include <QSet>
#include <QVector>

using namespace Qt::StringLiterals;

namespace velmora::MeetingNotesEditor {

namespace {

struct Group
{
    bool skip = false;
    int unicodeSkip = 1; // characters that stand in for each \uN
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const QSet<QByteArray> &skippedDestinations()
{
    static const QSet<QByteArray> names { "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer",
        "headerl", "headerr", "footerl", "footerr", "listtable", "listoverridetable", "rsidtbl", "generator",
        "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore", "mmathPr", "object", "fldinst",
        "filetbl", "revtbl", "pgdsctbl" };
    return names;
}

} // namespace

std::optional<QString> plainText(const std::optional<QByteArray> &rtf)
{
    if (!rtf || rtf->isEmpty())
        return std::nullopt;
    const QByteArray &data = *rtf;
    if (!data.startsWith("{\\rtf"))
        return std::nullopt;

    QString text;
    QVector<Group> groups;
    int pendingSkip = 0; // fallback characters still to drop after a \uN
    qsizetype i = 0;
    const qsizetype n = data.size();
    bool closed = false;

    // Text from the scan passes through here. The fallback count is used up first, even in a
    // skipped group, so an escaped character such as \'80 counts as one fallback just like a plain
    // "?".
    auto put = [&](QChar c) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (!groups.isEmpty() && !groups.last().skip)
            text.append(c);
    };

    while (i < n && !closed) {
        const char c = data.at(i);
        if (c == '{') {
            // A new group starts as a copy of its parent and closing it brings the parent's values
            // back. That is how the font name in "{\fonttbl{\f0 Helvetica;}}" stays hidden
            // although the inner group names no skipped destination.
            groups.append(groups.isEmpty() ? Group() : groups.last());
            ++i;
            if (i + 1 < n && data.at(i) == '\\' && data.at(i + 1) == '*') {
                groups.last().skip = true;
                i += 2;
            }
            continue;
        }
        if (c == '}') {
            if (groups.isEmpty())
                return std::nullopt;
            groups.removeLast();
            // Closing the outermost group ends the scan, so bytes after it are ignored.
            closed = groups.isEmpty();
            ++i;
            continue;
        }
        // Bare line breaks in RTF are layout of the source, not text; the one rtf writes after
        // "\par" vanishes here.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            put(QChar::fromLatin1(c));
            ++i;
            continue;
        }
        // A control symbol or word.
        ++i;
        if (i >= n)
            return std::nullopt;
        const char next = data.at(i);
        if (!isLetter(next)) {
            ++i;
            switch (next) {
            case '\\':
            case '{':
            case '}':
                put(QChar::fromLatin1(next));
                break;
            case '~':
                put(QChar(0x00A0));
                break;
            case '_':
                put(QChar(0x2011));
                break;
            case '\'': {
                if (i + 1 >= n)
                    return std::nullopt;
                // For example \'e9 gives 14 * 16 + 9 = 233, "é".
                const int high = hexValue(data.at(i));
                const int low = hexValue(data.at(i + 1));
                if (high < 0 || low < 0)
                    return std::nullopt;
                i += 2;
                // Code page 1252 and Latin-1 agree on the letters notes use.
                put(QChar::fromLatin1(char(high * 16 + low)));
                break;
            }
            // A backslash before a line break is a paragraph break. With CR LF the CR yields the
            // newline and the LF is dropped as a bare break, so only one is added.
            case '\r':
            case '\n':
                put(u'\n');
                break;
            default: // \- optional hyphen and other symbols carry no text
                break;
            }
            continue;
        }
        const qsizetype wordStart = i;
        while (i < n && isLetter(data.at(i)))
            ++i;
        const QByteArray word = data.mid(wordStart, i - wordStart);
        std::optional<int> parameter;
        const qsizetype numberStart = i;
        if (i < n && data.at(i) == '-')
            ++i;
        while (i < n && data.at(i) >= '0' && data.at(i) <= '9')
            ++i;
        // A lone "-" is no number, and one too large for int reads as 0.
        if (i > numberStart && !(i == numberStart + 1 && data.at(numberStart) == '-'))
            parameter = data.mid(numberStart, i - numberStart).toInt();
        // One blank only ends the control word and is not text; a second blank would be kept.
        if (i < n && data.at(i) == ' ')
            ++i;
        if (groups.isEmpty())
            return std::nullopt;

        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            put(u'\n');
        } else if (word == "tab") {
            put(u'\t');
        } else if (word == "uc") {
            groups.last().unicodeSkip = qMax(0, parameter.value_or(1));
        } else if (word == "u" && parameter) {
            // Negative values stand for the upper half of the 16-bit range: -10179 + 65536 =
            // 55357, which is 0xD83D, the first half of a surrogate pair.
            int code = *parameter;
            if (code < 0)
                code += 65536;
            pendingSkip = 0;
            put(QChar(char16_t(code)));
            pendingSkip = groups.last().unicodeSkip;
        } else if (skippedDestinations().contains(word)) {
            groups.last().skip = true;
        }
    }
    // The input ended with a group still open, so it was cut off.
    if (!closed)
        return std::nullopt;
    return text;
}

std::optional<QByteArray> rtf(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The blank after the last "\f0" is needed: without it, notes starting with "5" would be read
    // as font 05 and lose the digit.
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Helvetica;}}\\f0 ";
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\n') {
            out += "\\par\n";
        } else if (code == u'\\' || code == u'{' || code == u'}') {
            out += '\\';
            out += char(code);
        } else if (code == u'\t') {
            out += "\\tab ";
        } else if (code >= 0x20 && code < 0x80) {
            out += char(code);
        } else if (code >= 0x80) {
            // Signed 16-bit, as RTF reads \uN; a surrogate pair is two escapes.
            out += "\\u" + QByteArray::number(int(qint16(code))) + '?';
        }
    }
    out += '}';
    return out;
}

} // namespace velmora::MeetingNotesEditor
