#include "OutboundRedactor.h"

#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>
#include <QSet>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora::OutboundRedactor {

namespace {

struct Span
{
    qsizetype start;
    qsizetype end;
    FindingKind kind;
};

// A recognised secret. `group` names the part that is replaced (0: the whole match), so a
// labelled credential keeps its label ("password: [redacted]").
struct Rule
{
    FindingKind kind;
    QRegularExpression expression;
    int group = 0;
    bool (*accept)(const QString &match) = nullptr;
};

bool passesLuhn(const QString &match)
{
    QList<int> digits;
    for (const QChar c : match) {
        if (c >= u'0' && c <= u'9')
            digits.append(c.unicode() - u'0');
    }
    if (digits.size() < 13 || digits.size() > 19)
        return false;
    if (std::all_of(digits.begin(), digits.end(), [first = digits.front()](int d) { return d == first; }))
        return false;
    int sum = 0;
    bool doubled = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits[i];
        if (doubled) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

QRegularExpression pattern(const QString &source, QRegularExpression::PatternOptions options = {})
{
    QRegularExpression expression(source, options | QRegularExpression::UseUnicodePropertiesOption);
    Q_ASSERT_X(expression.isValid(), "OutboundRedactor", qPrintable(expression.errorString()));
    return expression;
}

// Built once per thread: a QRegularExpression is reentrant, not safe to share while matching.
const std::vector<Rule> &builtInRules()
{
    thread_local const std::vector<Rule> rules = [] {
        constexpr auto insensitive = QRegularExpression::CaseInsensitiveOption;
        std::vector<Rule> list;
        // PEM and PGP private keys; a block cut off before its end line is still a secret.
        list.push_back({ FindingKind::privateKey,
            pattern(u"-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----[\\s\\S]*?"
                    u"(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\\z)"_s) });
        list.push_back({ FindingKind::apiKey,
            pattern(u"(?<![A-Za-z0-9_-])(?:"
                    u"sk-[A-Za-z0-9_-]{20,}"
                    u"|(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{16,}"
                    u"|(?:AKIA|ASIA)[0-9A-Z]{16}"
                    u"|gh[pousr]_[A-Za-z0-9]{30,}"
                    u"|github_pat_[A-Za-z0-9_]{22,}"
                    u"|glpat-[A-Za-z0-9_-]{20,}"
                    u"|xox[abposr]-[A-Za-z0-9-]{10,}"
                    u"|AIza[0-9A-Za-z_-]{35}"
                    u")(?![A-Za-z0-9_-])"_s) });
        // JSON web tokens (header and payload are base64url JSON objects) and bearer tokens.
        list.push_back({ FindingKind::webToken,
            pattern(u"(?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{4,}\\.eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]*"_s) });
        list.push_back({ FindingKind::webToken,
            pattern(u"\\bbearer\\s+(?!\\[redacted\\])([A-Za-z0-9._~+/-]{16,}=*)"_s, insensitive), 1 });
        // 13 to 19 digits, optionally grouped by single spaces or hyphens, with a valid check digit.
        list.push_back(
            { FindingKind::paymentCard, pattern(u"(?<![0-9])(?:[0-9][ -]?){12,18}[0-9](?![0-9])"_s), 0, &passesLuhn });
        // US social security numbers, UK national insurance numbers, Russian SNILS.
        list.push_back({ FindingKind::governmentIdentifier,
            pattern(u"(?<![0-9])(?!000|666|9[0-9]{2})[0-9]{3}-(?!00)[0-9]{2}-(?!0000)[0-9]{4}(?![0-9-])"_s) });
        list.push_back({ FindingKind::governmentIdentifier,
            pattern(u"(?<![A-Za-z0-9])(?!BG|GB|KN|NK|NT|TN|ZZ)[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z]"
                    u" ?[0-9]{2} ?[0-9]{2} ?[0-9]{2} ?[A-D](?![A-Za-z0-9])"_s) });
        list.push_back({ FindingKind::governmentIdentifier,
            pattern(u"(?<![0-9])[0-9]{3}-[0-9]{3}-[0-9]{3}[ -][0-9]{2}(?![0-9])"_s) });
        // "password: hunter2", "api_key=…", "пароль — …" style labels: only the value goes.
        list.push_back({ FindingKind::labelledCredential,
            pattern(u"(?<!\\w)(?:pass(?:word|wd|code|phrase)?|pwd|pin|secret|client[_ -]?secret"
                    u"|api[_ -]?key|access[_ -]?key|secret[_ -]?key|private[_ -]?key"
                    u"|(?:access|refresh|auth|session|bearer)?[_ -]?token|пароль|парол[ья])"
                    u"\\s*[:=]\\s*(?!\\[redacted\\])(\"[^\"\\n]+\"|'[^'\\n]+'|[^\\s\"',;]+)"_s,
                insensitive),
            1 });
        return list;
    }();
    return rules;
}

// Grapheme-cluster boundaries of `text`, as UTF-16 offsets.
QSet<qsizetype> clusterBoundaries(const QString &text)
{
    QSet<qsizetype> result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status)) {
        for (qsizetype i = 0; i <= text.size(); ++i)
            result.insert(i);
        return result;
    }
    const icu::UnicodeString icuText(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    iterator->setText(icuText);
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
        result.insert(at);
    return result;
}

QStringList usableTerms(const QStringList &userTerms)
{
    QStringList terms;
    QSet<QString> seen;
    for (const QString &raw : userTerms) {
        const QString term = text::trimmed(raw);
        if (text::characterCount(term) <= 2)
            continue;
        const QString key = text::caseFolded(term);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        terms.append(term);
    }
    return terms;
}

void collectTermSpans(const QString &input, const QStringList &terms, std::vector<Span> &spans)
{
    std::optional<QSet<qsizetype>> boundaries;
    for (const QString &term : terms) {
        // Simple case folding, unit by unit: a literal search, no pattern built from user text.
        qsizetype from = 0;
        while (from < input.size()) {
            const qsizetype start = input.indexOf(term, from, Qt::CaseInsensitive);
            if (start < 0)
                break;
            const qsizetype end = start + term.size();
            if (!boundaries)
                boundaries = clusterBoundaries(input);
            // A term matches whole characters only: "cafe" is not inside "café" written with a
            // combining accent, and a cut never strands half an emoji sequence.
            if (boundaries->contains(start) && boundaries->contains(end)) {
                spans.push_back({ start, end, FindingKind::userTerm });
                from = end;
            } else {
                from = start + 1;
            }
        }
    }
}

void collectRuleSpans(const QString &input, std::vector<Span> &spans)
{
    for (const Rule &rule : builtInRules()) {
        auto matches = rule.expression.globalMatch(input);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedLength(rule.group) == 0)
                continue;
            if (rule.accept && !rule.accept(match.captured(rule.group)))
                continue;
            spans.push_back({ match.capturedStart(rule.group), match.capturedEnd(rule.group), rule.kind });
        }
    }
}

} // namespace

QString FindingKind::rawValue() const
{
    switch (value) {
    case userTerm:
        return u"userTerm"_s;
    case privateKey:
        return u"privateKey"_s;
    case paymentCard:
        return u"paymentCard"_s;
    case apiKey:
        return u"apiKey"_s;
    case webToken:
        return u"webToken"_s;
    case governmentIdentifier:
        return u"governmentIdentifier"_s;
    case labelledCredential:
        return u"labelledCredential"_s;
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<FindingKind> FindingKind::fromRawValue(const QString &raw)
{
    for (const FindingKind kind : allCases()) {
        if (kind.rawValue() == raw)
            return kind;
    }
    return std::nullopt;
}

QList<FindingKind> FindingKind::allCases()
{
    return { userTerm, privateKey, paymentCard, apiKey, webToken, governmentIdentifier, labelledCredential };
}

QString marker()
{
    return u"[redacted]"_s;
}

Result redact(const QString &input, const QStringList &userTerms)
{
    if (input.isEmpty())
        return {};

    // Every rule runs on the original text and the spans are replaced in one pass, so a term can
    // never match inside a marker that an earlier rule put in.
    std::vector<Span> spans;
    collectTermSpans(input, usableTerms(userTerms), spans);
    collectRuleSpans(input, spans);
    if (spans.empty())
        return { input, {} };

    std::stable_sort(spans.begin(), spans.end(),
        [](const Span &a, const Span &b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });

    Result result;
    QString redacted;
    redacted.reserve(input.size());
    qsizetype copied = 0;
    qsizetype mergedStart = -1;
    qsizetype mergedEnd = -1;
    const auto flush = [&] {
        if (mergedStart < 0)
            return;
        redacted += QStringView(input).mid(copied, mergedStart - copied);
        redacted += marker();
        copied = mergedEnd;
    };
    for (const Span &span : spans) {
        result.findings.append({ span.kind, input.mid(span.start, span.end - span.start) });
        if (mergedStart >= 0 && span.start < mergedEnd) {
            mergedEnd = std::max(mergedEnd, span.end);
            continue;
        }
        flush();
        mergedStart = span.start;
        mergedEnd = span.end;
    }
    flush();
    redacted += QStringView(input).mid(copied);
    result.text = redacted;
    return result;
}

} // namespace velmora::OutboundRedactor
