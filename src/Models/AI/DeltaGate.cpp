#include "Models/AI/DeltaGate.h"

#include "Models/AI/AgenticToolRequest.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr QStringView gateRequestMarker = u"⟦read:";

bool gateIsLineBreak(char16_t unit)
{
    return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

// Space separators and tab; line breaks are not white space here.
bool gateIsWhitespace(QChar unit)
{
    return unit == u'\t' || unit.category() == QChar::Separator_Space;
}

QStringView gateLeftTrimmed(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && gateIsWhitespace(text.at(begin)))
        ++begin;
    return text.sliced(begin);
}

QStringView gateTrimmed(QStringView text)
{
    QStringView left = gateLeftTrimmed(text);
    qsizetype end = left.size();
    while (end > 0 && gateIsWhitespace(left.at(end - 1)))
        --end;
    return left.first(end);
}

enum class Start { undecided, content, request };

// Whether a held line start, were the line to end here, opens a request line.
bool gateHoldsRequest(QStringView prefix)
{
    const QStringView line = gateLeftTrimmed(prefix);
    return line.startsWith(gateRequestMarker) && AgenticToolRequest::opensRequestLine(line.toString());
}

// What the held start of a line has turned out to be. The marker stays undecided until the whole
// character after it has arrived (a delta may end between the two halves of a surrogate pair),
// since a combining mark there makes the line an ordinary one.
Start gateStart(QStringView prefix)
{
    const QStringView trimmed = gateTrimmed(prefix);
    if (trimmed.isEmpty() || (trimmed != gateRequestMarker && gateRequestMarker.startsWith(trimmed)))
        return Start::undecided;
    const QStringView line = gateLeftTrimmed(prefix);
    const qsizetype after = gateRequestMarker.size();
    if (line.startsWith(gateRequestMarker)
        && (line.size() == after || (line.size() == after + 1 && line.at(after).isHighSurrogate())))
        return Start::undecided;
    return gateHoldsRequest(prefix) ? Start::request : Start::content;
}

// Walks a delta one user-perceived character at a time. ASCII followed by ASCII is a whole
// character on its own (only "\r\n" joins two), so the boundary finder is built only for deltas
// that need it.
class GateCharacters
{
public:
    explicit GateCharacters(const QString &text)
        : m_text(text)
    { }

    // The end of the character that starts at `at`.
    qsizetype end(qsizetype at)
    {
        const char16_t unit = m_text.at(at).unicode();
        const bool last = at + 1 >= m_text.size();
        if (last)
            return at + 1;
        const char16_t next = m_text.at(at + 1).unicode();
        if (unit < 0x80 && next < 0x80)
            return unit == u'\r' && next == u'\n' ? at + 2 : at + 1;
        if (!m_finder) {
            m_finder.emplace(QTextBoundaryFinder::Grapheme, m_text);
        }
        m_finder->setPosition(at);
        const qsizetype found = m_finder->toNextBoundary();
        return found > at ? found : at + 1;
    }

private:
    const QString &m_text;
    std::optional<QTextBoundaryFinder> m_finder;
};

} // namespace

DeltaGate::DeltaGate(Forward forward)
    : m_forward(std::move(forward))
{ }

void DeltaGate::beginResponse(bool detectToolRequest)
{
    QStringList forwarded;
    std::lock_guard lock(m_lock);
    m_line = Line::prefix;
    m_prefix.clear();
    m_separators.clear();
    forwarded.swap(m_visible);
    m_detectRequests = detectToolRequest;
    m_requestBreakOpen = false;
}

void DeltaGate::accept(const QString &delta)
{
    std::lock_guard lock(m_lock);
    if (m_cancelled)
        return;
    if (!m_detectRequests) {
        forwardText(delta);
        return;
    }
    // Most deltas continue an ordinary line: they go out as they are, without a copy.
    if (m_line == Line::content
        && std::none_of(delta.cbegin(), delta.cend(), [](QChar unit) { return gateIsLineBreak(unit.unicode()); })) {
        forwardText(delta);
        return;
    }
    QString output;
    GateCharacters characters(delta);
    qsizetype at = 0;
    while (at < delta.size()) {
        const char16_t unit = delta.at(at).unicode();
        if (std::exchange(m_requestBreakOpen, false) && unit == u'\n') {
            ++at;
            continue;
        }
        if (gateIsLineBreak(unit)) {
            // A line break is a whole character on its own, except "\r\n".
            const qsizetype end = unit == u'\r' && at + 1 < delta.size() && delta.at(at + 1) == u'\n' ? at + 2 : at + 1;
            const QStringView lineBreak = QStringView(delta).sliced(at, end - at);
            if (m_line == Line::prefix && gateHoldsRequest(m_prefix))
                m_line = Line::request;
            switch (m_line) {
            case Line::prefix:
                if (gateTrimmed(m_prefix).isEmpty()) {
                    m_separators += m_prefix;
                    m_separators += lineBreak;
                } else {
                    // The line began like the marker but ended before it was complete.
                    output += m_separators;
                    output += m_prefix;
                    m_separators = lineBreak.toString();
                }
                break;
            case Line::content:
                m_separators += lineBreak;
                break;
            case Line::request:
                // Blank lines before a request at the very start of a response are dropped.
                if (m_visible.isEmpty() && output.isEmpty())
                    m_separators.clear();
                m_requestBreakOpen = lineBreak == u"\r" && end == delta.size();
                break;
            }
            m_line = Line::prefix;
            m_prefix.clear();
            at = end;
            continue;
        }
        if (m_line != Line::prefix) {
            // The rest of an ordinary line goes out whole and a request's is dropped, up to the
            // line break.
            qsizetype run = at;
            while (run < delta.size() && !gateIsLineBreak(delta.at(run).unicode()))
                ++run;
            if (m_line == Line::content)
                output += QStringView(delta).sliced(at, run - at);
            at = run;
            continue;
        }
        const qsizetype end = characters.end(at);
        m_prefix += QStringView(delta).sliced(at, end - at);
        at = end;
        const Start start = gateStart(m_prefix);
        if (start == Start::undecided)
            continue;
        if (start == Start::request) {
            m_line = Line::request;
            m_prefix.clear();
            continue;
        }
        m_line = Line::content;
        output += m_separators;
        output += m_prefix;
        m_separators.clear();
        m_prefix.clear();
    }
    forwardText(output);
}

void DeltaGate::flush()
{
    std::lock_guard lock(m_lock);
    if (m_cancelled || m_line == Line::request || (m_line == Line::prefix && gateHoldsRequest(m_prefix)))
        return;
    const QString held = m_separators + m_prefix;
    m_separators.clear();
    m_prefix.clear();
    forwardText(held);
}

void DeltaGate::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    m_prefix.clear();
    m_separators.clear();
}

void DeltaGate::emitReplacingHeld(const QString &text)
{
    std::lock_guard lock(m_lock);
    m_prefix.clear();
    m_separators.clear();
    m_requestBreakOpen = false;
    forwardText(text);
}

bool DeltaGate::runUnlessCancelled(const std::function<void()> &work)
{
    std::lock_guard lock(m_lock);
    if (m_cancelled)
        return false;
    work();
    return true;
}

QString DeltaGate::visible() const
{
    QStringList forwarded;
    {
        std::lock_guard lock(m_lock);
        forwarded = m_visible;
    }
    return forwarded.join(QString());
}

bool DeltaGate::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

void DeltaGate::forwardText(const QString &text)
{
    if (m_cancelled || text.isEmpty())
        return;
    m_visible.append(text);
    if (m_forward)
        m_forward(text);
}

} // namespace velmora
