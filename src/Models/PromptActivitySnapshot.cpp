/*
 * Builds a bounded, redacted record of the steps, sources and origin behind a prompt, and converts
 * it to and from JSON. Live data enters through capture() and stored data through fromJson(); both
 * end in the one constructor that cleans text, checks links, drops unusable or repeated sources
 * and renumbers steps. Source and Origin only carry values and their JSON form, so a limit or
 * check added to the constructor covers both ways in. Redaction terms are used while building and
 * are not kept in the snapshot.
 */
#include "Models/PromptActivitySnapshot.h"

#include "AI/OpportunityEvidence.h"
#include "AI/OutboundRedactor.h"
#include "AI/PromptResearchReport.h"
#include "Platform/Text/UnicodeText.h"

#include <QSet>
#include <QStringDecoder>

#include <cctype>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype maxLinkBytes = 2048;

// Whether `bytes` ends on a complete UTF-8 sequence (the bytes before it are assumed whole).
bool endsOnCompleteSequence(const QByteArray &bytes)
{
    // Steps back over trailing continuation bytes to the byte that should lead the last sequence,
    // then compares the length it announces with the bytes present. For E2 82 the lead announces
    // three bytes, but one continuation makes two, so the sequence is incomplete.
    qsizetype lead = bytes.size() - 1;
    int continuation = 0;
    while (lead >= 0 && (uchar(bytes[lead]) & 0xC0) == 0x80 && continuation < 4) {
        --lead;
        ++continuation;
    }
    // No lead byte was found: empty input counts as complete, a run of bare continuation bytes
    // does not.
    if (lead < 0)
        return bytes.isEmpty();
    const uchar first = uchar(bytes[lead]);
    // Stays 0 for a byte that cannot lead a sequence, which matches no count below and so gives
    // false.
    int length = 0;
    if (first < 0x80)
        length = 1;
    else if ((first & 0xE0) == 0xC0)
        length = 2;
    else if ((first & 0xF0) == 0xE0)
        length = 3;
    else if ((first & 0xF8) == 0xF0)
        length = 4;
    return length == continuation + 1;
}

// Redact, collapse white space to single spaces, keep `limit` characters and at most four bytes
// of UTF-8 per character of the limit. Redaction comes first so a secret is never half kept.
QString cleaned(const QString &input, qsizetype limit, const QStringList &terms)
{
    const QString redacted = OutboundRedactor::redact(input, terms).text;
    // Empty words are not collected, so leading and trailing white space vanishes and blank input
    // gives an empty string.
    QStringList words;
    QString word;
    for (const QChar c : redacted) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);

    const QString collapsed = text::prefixCharacters(words.join(u' '), limit);
    QByteArray bytes = collapsed.toUtf8();
    if (bytes.size() <= 4 * limit)
        return collapsed;
    // Reached only when the kept characters average more than four bytes, as ones built from
    // several code points can. With a limit of 80 the cut falls at byte 320, possibly inside a
    // sequence.
    bytes.truncate(4 * limit);
    // A cut four-byte sequence leaves at most three bytes, so three chops are enough to reach the
    // end of the previous one.
    for (int dropped = 0; !endsOnCompleteSequence(bytes); ++dropped) {
        if (dropped == 3)
            return {};
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}

// Text that is blank after cleaning becomes absent, so callers need not tell the two apart.
std::optional<QString> cleanedOptional(const std::optional<QString> &input, qsizetype limit, const QStringList &terms)
{
    if (!input)
        return std::nullopt;
    QString result = cleaned(*input, limit, terms);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

bool isUsableTime(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0; // -0.0 counts as zero
}

// Percent-decoding as a whole, or nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    const QByteArray encoded = text.toUtf8();
    // Checked beforehand because fromPercentEncoding does not report malformed escapes. In "a%2"
    // the sign at index 1 would need index 3, past the end, so the result is none.
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%')
            continue;
        if (i + 2 >= encoded.size() || !isxdigit(uchar(encoded[i + 1])) || !isxdigit(uchar(encoded[i + 2])))
            return std::nullopt;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
    // Stateless makes a sequence cut off at the end an error instead of being held for a further
    // call. The conversion runs when the QString is built, so hasError() has to be read after
    // that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(decoded);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

// The step's own id is replaced by its position in the list; status and app kind are copied
// unchanged, and a blank label does not drop the step.
WorkflowStep cleanedStep(const WorkflowStep &step, qint64 position, const QStringList &terms)
{
    WorkflowStep result;
    result.id = position;
    result.label = cleaned(step.label, 240, terms);
    result.status = step.status;
    if (step.app) {
        result.app = WorkflowApp { cleaned(step.app->id, 120, terms), cleaned(step.app->name, 120, terms),
            cleaned(step.app->symbol, 80, terms), step.app->kind };
    }
    result.tool = cleanedOptional(step.tool, 180, terms);
    return result;
}

} // namespace

PromptActivitySnapshot::PromptActivitySnapshot(const QList<WorkflowStep> &steps, const QList<Source> &sources,
    const std::optional<Origin> &origin, const QStringList &redactionTerms)
{
    const QStringList &terms = redactionTerms;
    for (qsizetype i = 0; i < std::min(steps.size(), maxSteps); ++i)
        m_steps.append(cleanedStep(steps[i], i, terms));

    QSet<QString> seen;
    // The cap counts input sources, not kept ones: a source skipped below is not made up for by
    // one past the cap.
    for (qsizetype i = 0; i < std::min(sources.size(), maxSources); ++i) {
        const Source &source = sources[i];
        if (!isUsableTime(source.retrievedAt))
            continue;
        const QString id = cleaned(source.id, 320, terms);
        const QString providerID = cleaned(source.providerID, 120, terms);
        if (id.isEmpty() || providerID.isEmpty())
            continue;
        const QString key = providerID + u':';
        // Provider "web" with id "42" gives "web:42", and a source already carrying that id keeps
        // it, so reading a stored snapshot adds no second prefix. The longest built id, 120 + 1 +
        // 180 = 301 characters, fits the 320 allowed above.
        const QString keyedID = id.startsWith(key) ? id : key + cleaned(id, 180, terms);
        // The first source with an id wins; "42" and "web:42" from provider "web" count as the
        // same one.
        if (seen.contains(keyedID))
            continue;
        seen.insert(keyedID);
        m_sources.append(Source { keyedID, providerID, cleaned(source.providerName, 120, terms),
            cleanedOptional(source.toolName, 180, terms), safeSourceURL(source.sourceURL, terms), source.retrievedAt,
            cleaned(source.excerpt, 600, terms) });
    }

    if (origin) {
        Origin kept;
        kept.title = cleaned(origin->title, 240, terms);
        // An origin without a usable title is dropped whole, quote and time included.
        if (!kept.title.isEmpty()) {
            // An invalid time or one before 1970 is left out while the title and quote stay.
            if (origin->evidenceTimestamp && origin->evidenceTimestamp->isValid()
                && origin->evidenceTimestamp->toMSecsSinceEpoch() >= 0)
                kept.evidenceTimestamp = origin->evidenceTimestamp->toUTC();
            kept.quote = cleanedOptional(origin->quote, 600, terms);
            m_origin = kept;
        }
    }
}

PromptActivitySnapshot PromptActivitySnapshot::capture(const QList<WorkflowStep> &steps,
    const std::optional<PromptResearchReport> &report, const std::optional<Origin> &origin,
    const QStringList &redactionTerms)
{
    QList<Source> sources;
    if (report) {
        // first() requires a count within the list's size, hence the min. The constructor applies
        // the same cap, so nothing it would use is lost here.
        for (const PromptResearchReport::Evidence &evidence :
            report->evidence.first(std::min(report->evidence.size(), maxSources))) {
            sources.append(Source { evidence.sourceID, evidence.providerID, evidence.providerName, evidence.toolName,
                evidence.sourceURL, evidence.retrievedAt, evidence.text });
        }
    }
    return PromptActivitySnapshot(steps, sources, origin, redactionTerms);
}

bool PromptActivitySnapshot::isEmpty() const
{
    return m_steps.isEmpty() && m_sources.isEmpty() && !m_origin;
}

std::optional<QString> PromptActivitySnapshot::safeSourceURL(
    const std::optional<QString> &link, const QStringList &redactionTerms)
{
    if (!link || text::utf8Length(*link) > maxLinkBytes)
        return std::nullopt;
    // The length is measured again below because the link returned here is the one stored, and it
    // may differ from the input.
    const std::optional<QString> safe = OpportunityEvidence::safeURL(link);
    if (!safe || text::utf8Length(*safe) > maxLinkBytes)
        return std::nullopt;
    // Only the checks use the decoded text, so that escapes cannot hide a match; the link returned
    // stays encoded. If decoding fails, the encoded form is checked instead.
    const QString decoded = percentDecoded(*safe).value_or(*safe);
    if (decoded.contains(OutboundRedactor::marker()))
        return std::nullopt;

    // A term or secret hidden anywhere in the link, also split across its delimiters, drops it.
    QStringList pieces { decoded };
    QString piece;
    for (const QChar c : decoded) {
        if (QStringView(u"/:#?=&").contains(c))
            pieces.append(std::exchange(piece, QString()));
        else
            piece.append(c);
    }
    pieces.append(piece);
    for (const QString &candidate : pieces) {
        // Any change made by the redactor rejects the link, since a partly redacted link would no
        // longer lead to its source.
        if (OutboundRedactor::redact(candidate, redactionTerms).text != candidate)
            return std::nullopt;
    }
    return safe;
}

QJsonObject PromptActivitySnapshot::Source::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"id"_s, id)
        .set(u"providerID"_s, providerID)
        .set(u"providerName"_s, providerName)
        .setOptional(u"toolName"_s, toolName)
        .setOptional(u"sourceURL"_s, sourceURL)
        .set(u"retrievedAt"_s, retrievedAt)
        .set(u"excerpt"_s, excerpt);
    return writer.object();
}

// Values are taken as stored; cleaning, the time check and the link check happen when the snapshot
// is constructed from them.
PromptActivitySnapshot::Source PromptActivitySnapshot::Source::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    Source source;
    source.id = reader.string(u"id"_s);
    source.providerID = reader.string(u"providerID"_s);
    source.providerName = reader.string(u"providerName"_s);
    source.toolName = reader.optionalString(u"toolName"_s);
    source.sourceURL = reader.optionalString(u"sourceURL"_s);
    source.retrievedAt = reader.number(u"retrievedAt"_s);
    source.excerpt = reader.string(u"excerpt"_s);
    return source;
}

QJsonObject PromptActivitySnapshot::Origin::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.set(u"title"_s, title).setOptional(u"quote"_s, quote).setOptional(u"evidenceTimestamp"_s, evidenceTimestamp);
    return writer.object();
}

PromptActivitySnapshot::Origin PromptActivitySnapshot::Origin::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    return Origin { reader.string(u"title"_s), reader.optionalString(u"quote"_s),
        reader.optionalDate(u"evidenceTimestamp"_s) };
}

QJsonObject PromptActivitySnapshot::toJson(const CodingOptions &options) const
{
    json::Writer writer(options);
    writer.setArray(u"steps"_s, m_steps).setArray(u"sources"_s, m_sources);
    if (m_origin)
        writer.set(u"origin"_s, QJsonValue(m_origin->toJson(options)));
    return writer.object();
}

PromptActivitySnapshot PromptActivitySnapshot::fromJson(
    const QJsonValue &value, const CodingOptions &options, const QString &path)
{
    const json::Reader reader(value, options, path);
    QList<WorkflowStep> steps;
    // A missing list reads as an empty one.
    if (reader.has(u"steps"_s)) {
        for (WorkflowStep &step : reader.array(u"steps"_s, &WorkflowStep::fromJson))
            steps.append(std::move(step));
    }
    QList<Source> sources;
    if (reader.has(u"sources"_s)) {
        for (Source &source : reader.array(u"sources"_s, &Source::fromJson))
            sources.append(std::move(source));
    }
    const std::optional<Origin> origin = reader.optionalValue(u"origin"_s, &Origin::fromJson);
    // Going through the constructor applies the limits, link checks and duplicate removal to
    // stored data too, and numbers the steps from 0 again. The terms used at capture are not in
    // the JSON, so none are passed.
    return PromptActivitySnapshot(steps, sources, origin, {});
}

} // namespace velmora
