/*
 * Turns inline Markdown into runs of uniformly styled text. One left-to-right scan cuts the text
 * into a flat list of nodes; escapes, code spans and autolinks are settled on the spot, while
 * emphasis markers and opening brackets stay as nodes that may still pair up. Emphasis is matched
 * inside a link as soon as its bracket closes, and over the whole list when the scan ends. Pairing
 * does not move nodes; it raises style counters and shortens marker text. The last pass drops
 * emptied nodes, filters link targets and joins equal neighbours.
 */
#include "MarkdownInline.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// CommonMark's Unicode punctuation: ASCII punctuation and the P and S categories.
bool isPunctuation(char32_t scalar)
{
    if (scalar < 0x80)
        return isAsciiPunctuation(QChar(char16_t(scalar)));
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

bool isWhitespace(char32_t scalar)
{
    return scalar == u'\t' || scalar == u'\n' || scalar == u'\f' || scalar == u'\r'
        || QChar::category(scalar) == QChar::Separator_Space;
}

// The scalar before `index` and at `index`; none at the ends of the text (which count as white
// space).
std::optional<char32_t> scalarBefore(const QString &text, qsizetype index)
{
    if (index <= 0)
        return std::nullopt;
    // A character outside the basic plane is two UTF-16 units, and its category can be looked up
    // only on the joined value. A lone surrogate is returned as it is.
    const QChar c = text[index - 1];
    if (c.isLowSurrogate() && index >= 2 && text[index - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[index - 2], c);
    return c.unicode();
}

std::optional<char32_t> scalarAt(const QString &text, qsizetype index)
{
    if (index >= text.size())
        return std::nullopt;
    const QChar c = text[index];
    if (c.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[index + 1]);
    return c.unicode();
}

// One entry of the parser's list, in source order. The style fields are counters because nested
// pairs each add one; runs() asks only whether they are above zero. Marker text shrinks as pairs
// use it up, and what is left shows as literal text.
struct Node
{
    QString text;
    int strong = 0;
    int emphasis = 0;
    int strikethrough = 0;
    bool code = false;
    std::optional<QString> link;

    // A delimiter run of "*", "_" or "~" that may still open or close.
    bool delimiter = false;
    QChar marker;
    // The run's length as written: the multiple-of-three test needs it after pairing has shortened
    // `text`.
    int originalLength = 0;
    bool canOpen = false;
    bool canClose = false;
    // A "[" or "![" that a "]" may still close.
    bool bracket = false;
    bool image = false;
    // False once a link has closed after this "["; its own "]" then stays text.
    bool active = true;
};

class Parser
{
public:
    explicit Parser(const QString &text)
        : m_text(text)
    { }

    QList<MarkdownInlineRun> run()
    {
        // Each step consumes at least one character, which is what ends the loop.
        while (m_at < m_text.size())
            step();
        flushText();
        processEmphasis(0);
        return runs();
    }

private:
    void step()
    {
        const QChar c = m_text[m_at];
        // The escaped character goes straight to the pending text, so it cannot open or close
        // anything. A backslash before a letter reaches the last branch and shows.
        if (c == u'\\' && m_at + 1 < m_text.size() && isAsciiPunctuation(m_text[m_at + 1])) {
            m_pending += m_text[m_at + 1];
            m_at += 2;
        } else if (c == u'`') {
            codeSpan();
        } else if (c == u'<') {
            if (!autolink()) {
                m_pending += c;
                ++m_at;
            }
        } else if (c == u'*' || c == u'_' || c == u'~') {
            delimiterRun(c);
        } else if (c == u'[') {
            bracket(false, 1);
        } else if (c == u'!' && m_at + 1 < m_text.size() && m_text[m_at + 1] == u'[') {
            bracket(true, 2);
        } else if (c == u']') {
            closeBracket();
        } else {
            m_pending += c;
            ++m_at;
        }
    }

    void flushText()
    {
        if (!m_pending.isEmpty()) {
            Node node;
            node.text = std::exchange(m_pending, {});
            m_nodes.push_back(std::move(node));
        }
    }

    // Takes what lies before the next backtick run of equal length unscanned, so markers and
    // backslashes in it stay. In "``a`b``" the single backtick is a run of 1, not 2, and is
    // stepped over; the span holds "a`b".
    void codeSpan()
    {
        qsizetype length = 0;
        while (m_at + length < m_text.size() && m_text[m_at + length] == u'`')
            ++length;
        // The closing run of exactly the same length.
        qsizetype search = m_at + length;
        while (search < m_text.size()) {
            const qsizetype open = m_text.indexOf(u'`', search);
            if (open < 0)
                break;
            qsizetype run = 0;
            while (open + run < m_text.size() && m_text[open + run] == u'`')
                ++run;
            if (run == length) {
                QString content = m_text.sliced(m_at + length, open - m_at - length);
                const bool allSpaces
                    = std::all_of(content.cbegin(), content.cend(), [](QChar ch) { return ch == u' '; });
                // One space comes off each end so that a span can begin or end with a backtick: "
                // `` " becomes "``". A span of spaces alone keeps them.
                if (content.size() >= 2 && !allSpaces && content.front() == u' ' && content.back() == u' ')
                    content = content.sliced(1, content.size() - 2);
                flushText();
                Node node;
                node.text = content;
                node.code = true;
                m_nodes.push_back(std::move(node));
                m_at = open + run;
                return;
            }
            search = open + run;
        }
        // With no partner the entire run becomes text; a shorter part of it is not tried as an
        // opener.
        m_pending += m_text.sliced(m_at, length);
        m_at += length;
    }

    // Tries the URI form before the e-mail form, both anchored at the current position. On failure
    // nothing has changed, and step() adds the "<" as text.
    bool autolink()
    {
        static const QRegularExpression uri(u"\\A<([A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^<>\\x00-\\x20]*)>"_s);
        static const QRegularExpression email(
            u"\\A<([a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
            "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*)>"_s);
        const QStringView rest = QStringView(m_text).sliced(m_at);
        for (const auto *pattern : { &uri, &email }) {
            const QRegularExpressionMatch match = pattern->match(rest);
            if (!match.hasMatch())
                continue;
            const QString target = pattern == &email ? u"mailto:"_s + match.captured(1) : match.captured(1);
            flushText();
            Node node;
            node.text = match.captured(1);
            node.link = target;
            m_nodes.push_back(std::move(node));
            m_at += match.capturedLength(0);
            return true;
        }
        return false;
    }

    void delimiterRun(QChar marker)
    {
        qsizetype length = 0;
        while (m_at + length < m_text.size() && m_text[m_at + length] == marker)
            ++length;
        const auto before = scalarBefore(m_text, m_at);
        const auto after = scalarAt(m_text, m_at + length);
        const bool beforeSpace = !before || isWhitespace(*before);
        const bool afterSpace = !after || isWhitespace(*after);
        const bool beforePunct = before && isPunctuation(*before);
        const bool afterPunct = after && isPunctuation(*after);
        // A run can open when it leans on what follows and close when it leans on what precedes.
        // In "a *b* c" the first star has a space before it and "b" after it, so it only opens;
        // the second only closes.
        const bool leftFlanking = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        const bool rightFlanking = !beforeSpace && (!beforePunct || afterSpace || afterPunct);

        flushText();
        Node node;
        node.text = m_text.sliced(m_at, length);
        node.delimiter = true;
        node.marker = marker;
        node.originalLength = int(length);
        // An underscore between two letters leans both ways with no punctuation near, so it can
        // neither open nor close and "snake_case" stays whole. A star in the same place can do
        // both.
        if (marker == u'_') {
            node.canOpen = leftFlanking && (!rightFlanking || beforePunct);
            node.canClose = rightFlanking && (!leftFlanking || afterPunct);
        } else {
            node.canOpen = leftFlanking;
            node.canClose = rightFlanking;
        }
        // Strikethrough takes runs of one or two tildes only.
        if (marker == u'~' && length > 2)
            node.canOpen = node.canClose = false;
        m_nodes.push_back(std::move(node));
        m_at += length;
    }

    void bracket(bool image, qsizetype length)
    {
        flushText();
        Node node;
        node.text = m_text.sliced(m_at, length);
        node.bracket = true;
        node.image = image;
        m_nodes.push_back(std::move(node));
        m_at += length;
    }

    // Pairs a "]" with the nearest bracket still open. If no link follows, that opener is switched
    // off too, so the next "]" looks further out.
    void closeBracket()
    {
        // Flushed first so that the text before the "]" is a node after the opener and gets the
        // link in the loop below.
        flushText();
        qsizetype opener = qsizetype(m_nodes.size()) - 1;
        while (opener >= 0 && !m_nodes[size_t(opener)].bracket)
            --opener;
        if (opener < 0) {
            m_pending += u']';
            ++m_at;
            return;
        }
        // The reference stays valid because no node is added from here on; the branches below
        // write to the pending text instead.
        Node &open = m_nodes[size_t(opener)];
        const auto target = open.active ? linkTail(m_at + 1) : std::nullopt;
        if (!target) {
            open.bracket = false;
            m_pending += u']';
            ++m_at;
            return;
        }
        const qsizetype end = target->second;
        if (open.image) {
            // Image syntax stays text: the whole of it, as written.
            open.bracket = false;
            m_pending += m_text.sliced(m_at, end - m_at);
            m_at = end;
            return;
        }
        // Settled now so that a marker inside the link cannot pair with one outside: in "*[a*](u)"
        // both stars stay text.
        processEmphasis(opener + 1);
        for (size_t i = size_t(opener) + 1; i < m_nodes.size(); ++i) {
            // An autolink between the brackets keeps its own target.
            if (!m_nodes[i].link)
                m_nodes[i].link = target->first;
        }
        open.bracket = false;
        open.text.clear();
        // No link inside a link: earlier openers can no longer make one.
        for (qsizetype i = 0; i < opener; ++i) {
            if (m_nodes[size_t(i)].bracket && !m_nodes[size_t(i)].image)
                m_nodes[size_t(i)].active = false;
        }
        m_at = end;
    }

    // "(destination "title")" after a "]" at `start`: the destination (escapes resolved) and where
    // the link ends; none when no inline link follows.
    std::optional<std::pair<QString, qsizetype>> linkTail(qsizetype start) const
    {
        qsizetype i = start;
        if (i >= m_text.size() || m_text[i] != u'(')
            return std::nullopt;
        ++i;
        skipSpace(i);
        QString destination;
        if (i < m_text.size() && m_text[i] == u'<') {
            ++i;
            while (i < m_text.size() && m_text[i] != u'>') {
                if (m_text[i] == u'\n' || m_text[i] == u'<')
                    return std::nullopt;
                if (m_text[i] == u'\\' && i + 1 < m_text.size() && isAsciiPunctuation(m_text[i + 1]))
                    ++i;
                destination += m_text[i++];
            }
            if (i >= m_text.size())
                return std::nullopt;
            ++i;
        } else {
            // Parentheses in a bare destination must balance. In "(a(b)c)" the inner pair takes
            // the depth to 1 and back to 0, and the last ")" ends the destination "a(b)c", leaving
            // -1; hence the test for above zero afterwards.
            int depth = 0;
            while (i < m_text.size()) {
                const QChar c = m_text[i];
                if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
                    break;
                if (c == u'\\' && i + 1 < m_text.size() && isAsciiPunctuation(m_text[i + 1])) {
                    destination += m_text[i + 1];
                    i += 2;
                    continue;
                }
                if (c == u'(')
                    ++depth;
                if (c == u')' && depth-- == 0)
                    break;
                destination += c;
                ++i;
            }
            if (depth > 0)
                return std::nullopt;
        }
        const qsizetype beforeTitle = i;
        skipSpace(i);
        // A title counts only after some white space. Its text is skipped, not kept, but an
        // unclosed title means there is no link.
        if (i < m_text.size() && i > beforeTitle && (m_text[i] == u'"' || m_text[i] == u'\'' || m_text[i] == u'(')) {
            const QChar close = m_text[i] == u'(' ? u')' : m_text[i];
            ++i;
            while (i < m_text.size() && m_text[i] != close) {
                if (m_text[i] == u'\\' && i + 1 < m_text.size())
                    ++i;
                ++i;
            }
            if (i >= m_text.size())
                return std::nullopt;
            ++i;
            skipSpace(i);
        }
        if (i >= m_text.size() || m_text[i] != u')')
            return std::nullopt;
        return std::pair { destination, i + 1 };
    }

    // Spaces and tabs with at most one line break among them.
    void skipSpace(qsizetype &i) const
    {
        bool lineBreak = false;
        while (i < m_text.size()) {
            const QChar c = m_text[i];
            if (c == u'\n' && !lineBreak)
                lineBreak = true;
            else if (c != u' ' && c != u'\t')
                break;
            ++i;
        }
    }

    // CommonMark's emphasis matching over the delimiters from `bottom` on.
    void processEmphasis(qsizetype bottom)
    {
        // The lowest opener worth trying, as the reference reader keeps it: one bound for "_" and
        // for "~", one per closer length mod 3 for "*".
        std::array<qsizetype, 5> openersBottom;
        // One below the first node allowed, because the search stops above its bound.
        openersBottom.fill(bottom - 1);
        auto key = [](const Node &closer) {
            if (closer.marker == u'_')
                return size_t(0);
            if (closer.marker == u'~')
                return size_t(1);
            // The multiple-of-three test depends on the closer's length, so a failed search for
            // one length says nothing about another: lengths 3, 4 and 5 use slots 2, 3 and 4.
            return size_t(2 + closer.originalLength % 3);
        };
        for (qsizetype c = bottom; c < qsizetype(m_nodes.size()); ++c) {
            Node &closer = m_nodes[size_t(c)];
            if (!closer.delimiter || !closer.canClose || closer.text.isEmpty())
                continue;
            // A closer may pair repeatedly until it is used up: "***a***" gives 2 markers from
            // each side for strong, then the remaining 1 for emphasis.
            while (closer.delimiter && !closer.text.isEmpty()) {
                qsizetype o = c - 1;
                bool found = false;
                // Walks back to the nearest fitting opener. In "*a**b*" the middle run can both
                // open and close, and 1 + 2 is a multiple of 3, so it pairs with neither star; the
                // outer two then enclose "a**b".
                for (; o > openersBottom[key(closer)] && o >= bottom; --o) {
                    const Node &opener = m_nodes[size_t(o)];
                    if (!opener.delimiter || !opener.canOpen || opener.marker != closer.marker || opener.text.isEmpty())
                        continue;
                    // Tildes pair only at equal length, so "~~a~" stays text.
                    if (closer.marker == u'~') {
                        if (opener.text.size() != closer.text.size())
                            continue;
                    } else if ((opener.canClose || closer.canOpen)
                        && (opener.originalLength + closer.originalLength) % 3 == 0
                        && (opener.originalLength % 3 != 0 || closer.originalLength % 3 != 0)) {
                        continue;
                    }
                    found = true;
                    break;
                }
                if (!found) {
                    // No node below this closer fits, so later closers with the same key need not
                    // search there again. The run stays a delimiter if it may still open.
                    openersBottom[key(closer)] = c - 1;
                    if (!closer.canOpen)
                        closer.delimiter = false;
                    break;
                }
                Node &opener = m_nodes[size_t(o)];
                const int used = closer.marker == u'~'                     ? int(closer.text.size())
                    : (opener.text.size() >= 2 && closer.text.size() >= 2) ? 2
                                                                           : 1;
                for (qsizetype i = o + 1; i < c; ++i) {
                    Node &inner = m_nodes[size_t(i)];
                    if (closer.marker == u'~')
                        ++inner.strikethrough;
                    else if (used == 2)
                        ++inner.strong;
                    else
                        ++inner.emphasis;
                    inner.delimiter = false; // delimiters inside are text now
                }
                // What is left over shows: "**a*" becomes a literal star followed by an emphasised
                // "a".
                opener.text.chop(used);
                closer.text.remove(0, used);
                if (opener.text.isEmpty())
                    opener.delimiter = false;
            }
        }
        // Unpaired markers become text, so a later call with a lower `bottom` cannot reuse them.
        for (qsizetype i = bottom; i < qsizetype(m_nodes.size()); ++i)
            m_nodes[size_t(i)].delimiter = false;
    }

    // Joining equal neighbours hides the parser's cuts: "a[b" is three nodes but one run. A target
    // that may not be opened is dropped before the comparison, so that link's text can join the
    // plain text around it.
    QList<MarkdownInlineRun> runs() const
    {
        QList<MarkdownInlineRun> result;
        for (const Node &node : m_nodes) {
            if (node.text.isEmpty())
                continue;
            MarkdownInlineRun run { node.text, node.strong > 0, node.emphasis > 0, node.code, node.strikethrough > 0,
                node.link && MarkdownInline::isOpenableTarget(*node.link) ? node.link : std::nullopt };
            if (!result.isEmpty()) {
                MarkdownInlineRun &last = result.last();
                if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code
                    && last.strikethrough == run.strikethrough && last.link == run.link) {
                    last.text += run.text;
                    continue;
                }
            }
            result.append(std::move(run));
        }
        return result;
    }

    // A reference, so the string must outlive the parser; MarkdownInline::parse() builds and runs
    // it within one expression.
    const QString &m_text;
    qsizetype m_at = 0;
    // Text not yet made a node. It must be flushed before another node is pushed, or it would land
    // after that node.
    QString m_pending;
    std::vector<Node> m_nodes;
};

} // namespace

namespace MarkdownInline {

QList<MarkdownInlineRun> parse(const QString &text)
{
    return Parser(text).run();
}

// Strict parsing refuses malformed targets instead of repairing them. A relative target has no
// scheme and is refused, as is a web target without a host.
bool isOpenableTarget(const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto"_s)
        return !url.path().isEmpty();
    return (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

} // namespace MarkdownInline

} // namespace velmora
