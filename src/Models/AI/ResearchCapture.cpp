/*
 * Gathers tool reads into a bounded list of evidence and turns that list into a report. The
 * constructor trims the entries of an earlier attempt, fixes one excerpt length for the whole pass
 * and finds the first free citation number. Each append then adds a numbered entry, pushing out
 * the oldest when the list is full, and the report combines the entries with a text of gaps. The
 * evidence, note and counters are shared under one mutex, while the URL finder and the clock are
 * used before it is taken.
 */
#include "Models/AI/ResearchCapture.h"

#include "Models/AI/OpportunityEvidence.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype captureNameCharacters = 120;
constexpr qsizetype captureToolCharacters = 180;
constexpr qsizetype captureMissingNames = 24;
constexpr qsizetype captureMaxURLBytes = 2048;

// The n of "read-n", when the rest is a decimal number.
std::optional<qint64> citationNumber(const QString &sourceID)
{
    // Five is the length of "read-", so a bare prefix without a number is turned away here.
    if (!sourceID.startsWith(u"read-"_s) || sourceID.size() == 5)
        return std::nullopt;
    const QStringView digits = QStringView(sourceID).sliced(5);
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // The digits can still exceed 64 bits. The conversion then fails and the id counts as having
    // no number.
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

QString clippedExcerpt(const QString &text, qsizetype limit)
{
    return text::prefixCharacters(text, limit);
}

// The gaps are sentences joined by spaces: a line that ends without a full stop (the turn's note,
// "Consulted: …" and "Not consulted: …") gets one, so that the next does not run into it.
QString asSentences(const QString &text)
{
    // Empty lines stay empty, and a line that already ends in a full stop, exclamation mark or
    // question mark is left untouched.
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        const QString trimmed = text::trimmed(line);
        if (!trimmed.isEmpty() && !trimmed.endsWith(u'.') && !trimmed.endsWith(u'!') && !trimmed.endsWith(u'?'))
            line = trimmed + u'.';
    }
    return lines.join(u'\n');
}

} // namespace

ResearchCapture::ResearchCapture(qint64 characterLimit, const QList<PromptResearchReport::Evidence> &seed,
    qint64 omittedCount, SourceURLFinder findSourceURL, const Clock &clock)
    : m_findSourceURL(std::move(findSourceURL))
    , m_clock(clock)
{
    // Only the newest seed entries stay, taken from the end of the list. With a maximum of 8, a
    // seed of 10 keeps its last 8 and adds 2 to the omitted count.
    const qsizetype retained = std::min<qsizetype>(seed.size(), PromptResearchReport::maxEvidence);
    m_evidence = seed.mid(seed.size() - retained);
    m_omittedCount = std::max<qint64>(0, omittedCount) + (seed.size() - retained);
    // This runs over the whole seed, including entries just cut, so a new read never takes the
    // number of a dropped one. Seeds "read-2" and "read-7" make the next number 8.
    for (const PromptResearchReport::Evidence &entry : seed)
        if (const std::optional<qint64> number = citationNumber(entry.sourceID))
            m_nextSourceNumber = std::max(m_nextSourceNumber, *number + 1);
    // The budget is shared between the retained entries and the new reads still possible, capped
    // at the list's maximum. With 2 retained and 3 new reads, a budget of 10000 gives 2000
    // characters each. The lower bound of 1 covers a tiny, zero or negative budget.
    const qint64 ways = std::min<qint64>(retained + maxNewReads, PromptResearchReport::maxEvidence);
    m_excerptLimit = qsizetype(std::max<qint64>(1, characterLimit / ways));
    for (PromptResearchReport::Evidence &entry : m_evidence)
        entry.text = clippedExcerpt(entry.text, m_excerptLimit);
}

void ResearchCapture::append(const MCPServerDescriptor &server, const QString &toolName,
    const std::optional<MCPValue> &arguments, const QString &output)
{
    // The permalink is looked for outside the lock: it only reads the output.
    std::optional<QString> sourceURL;
    if (m_findSourceURL) {
        if (const std::optional<QUrl> found = m_findSourceURL(output)) {
            const QString absolute = found->toString();
            // The marker is looked for in the decoded form, because its brackets may be
            // percent-encoded in the URL. A match leaves the entry without a link but keeps the
            // read.
            const QString decoded = QUrl::fromPercentEncoding(absolute.toUtf8());
            if (text::utf8Length(absolute) <= captureMaxURLBytes && !decoded.contains(u"[redacted]"_s))
                sourceURL = OpportunityEvidence::safeURL(absolute);
        }
    }
    const double now = double(m_clock.now().toMSecsSinceEpoch()) / 1000.0;
    std::lock_guard lock(m_lock);
    // Reads past the limit leave no trace: neither the evidence nor the omitted count changes.
    if (m_newReadCount >= maxNewReads)
        return;
    ++m_newReadCount;
    const auto taken = [this](const QString &id) {
        return std::any_of(m_evidence.begin(), m_evidence.end(),
            [&id](const PromptResearchReport::Evidence &entry) { return entry.sourceID == id; });
    };
    // The counter is only a starting point. The loop skips ids already in the list, and the
    // counter then moves past the number used.
    qint64 number = m_nextSourceNumber;
    while (taken(u"read-"_s + QString::number(number)))
        ++number;
    m_nextSourceNumber = number + 1;
    if (m_evidence.size() >= PromptResearchReport::maxEvidence) {
        m_evidence.removeFirst();
        ++m_omittedCount;
    }
    // The suffix comes on top of the limit, so a shortened excerpt is slightly longer than the
    // limit itself.
    QString excerpt = clippedExcerpt(output, m_excerptLimit);
    if (text::characterCount(output) > m_excerptLimit)
        excerpt += u" [Excerpt shortened.]"_s;
    m_evidence.append(
        { u"read-"_s + QString::number(number), server.id, text::prefixCharacters(server.name, captureNameCharacters),
            text::prefixCharacters(toolName, captureToolCharacters), now, sourceURL, excerpt, arguments });
}

void ResearchCapture::setNote(const QString &note)
{
    std::lock_guard lock(m_lock);
    m_note = note;
}

PromptResearchReport ResearchCapture::report(
    const QHash<QString, QString> &serverNames, const std::optional<QString> &failure) const
{
    std::lock_guard lock(m_lock);
    QSet<QString> seen;
    for (const PromptResearchReport::Evidence &entry : m_evidence)
        seen.insert(entry.providerID);
    QStringList missing;
    for (auto server = serverNames.cbegin(); server != serverNames.cend(); ++server)
        if (!seen.contains(server.key()))
            missing.append(server.value());
    // A hash has no fixed order. Sorting before the cut makes the same set of missing names give
    // the same list each time.
    std::sort(missing.begin(), missing.end());
    missing = missing.mid(0, captureMissingNames);
    for (QString &name : missing)
        name = text::prefixCharacters(name, captureNameCharacters);
    QStringList gaps;
    if (failure && !failure->isEmpty())
        gaps.append(asSentences(*failure));
    if (!m_note.isEmpty())
        gaps.append(asSentences(m_note));
    if (!missing.isEmpty())
        gaps.append(u"No evidence obtained from: "_s + missing.join(u", "_s) + u'.');
    return PromptResearchReport::make(m_evidence, gaps.join(u' '), m_omittedCount);
}

qsizetype ResearchCapture::excerptLimit() const
{
    std::lock_guard lock(m_lock);
    return m_excerptLimit;
}

} // namespace velmora
