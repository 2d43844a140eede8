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

constexpr std::pair<FindingKind::Value, const char *> kindNames[] = {
    { FindingKind::paymentCard, "paymentCard" },
    { FindingKind::apiKey, "apiKey" },
    { FindingKind::governmentID, "governmentID" },
    { FindingKind::credential, "credential" },
    { FindingKind::userTerm, "userTerm" },
};

// Published token prefixes: the generic secret-key prefix, Stripe live/test secret, live
// publishable and restricted keys, GitHub classic, OAuth, user-to-server, server-to-server and
// fine-grained tokens, Slack bot, user and workspace-app tokens, AWS long-term and temporary key
// ids, Google API keys and OAuth access tokens, SendGrid, Hugging Face and GitLab tokens.
constexpr const char *vendorPrefixes[] = { "sk-", "sk_live_", "sk_test_", "pk_live_", "rk_live_", "ghp_", "gho_",
    "ghu_", "ghs_", "github_pat_", "xoxb-", "xoxp-", "xoxa-", "AKIA", "ASIA", "AIza", "ya29.", "SG.", "hf_", "glpat-" };

// Labels of credential lines (substring of the lower-cased line).
const QStringList &credentialLabels()
{
    static const QStringList labels { u"password"_s, u"passwd"_s, u"secret"_s, u"api_key"_s, u"apikey"_s,
        u"access_token"_s, u"refresh_token"_s, u"client_secret"_s, u"bearer"_s, u"пароль"_s };
    return labels;
}

bool isCoreTrim(QChar c)
{
    switch (c.unicode()) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
    case '\'':
        return true;
    default:
        return false;
    }
}

QStringView coreOf(QStringView token)
{
    qsizetype start = 0;
    qsizetype end = token.size();
    while (start < end && isCoreTrim(token[start]))
        ++start;
    while (end > start && isCoreTrim(token[end - 1]))
        --end;
    return token.sliced(start, end - start);
}

bool isWordCharacter(QChar c)
{
    return c.isLetter() || c.isNumber() || c == u'_';
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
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

QString redactTerm(const QString &input, const QString &term, QList<Finding> &findings)
{
    if (input.indexOf(term, 0, Qt::CaseInsensitive) < 0)
        return input;
    const QString mark = marker();
    QStringList pieces = input.split(mark);
    for (QString &piece : pieces) {
        qsizetype from = 0;
        std::optional<QSet<qsizetype>> boundaries;
        QString rebuilt;
        qsizetype copied = 0;
        while (from < piece.size()) {
            const qsizetype start = piece.indexOf(term, from, Qt::CaseInsensitive);
            if (start < 0)
                break;
            const qsizetype end = start + term.size();
            if (!boundaries)
                boundaries = clusterBoundaries(piece);
            // Whole characters only: "cafe" is not inside "café" written with a combining accent.
            if (!boundaries->contains(start) || !boundaries->contains(end)) {
                from = start + 1;
                continue;
            }
            findings.append({ FindingKind::userTerm, piece.mid(start, term.size()) });
            rebuilt += QStringView(piece).sliced(copied, start - copied);
            rebuilt += mark;
            copied = end;
            from = end;
        }
        if (copied > 0) {
            rebuilt += QStringView(piece).sliced(copied);
            piece = rebuilt;
        }
    }
    return pieces.join(mark);
}

QString redactUserTerms(const QString &input, const QStringList &userTerms, QList<Finding> &findings)
{
    QStringList terms;
    for (const QString &raw : userTerms) {
        const QString term = text::trimmed(raw);
        if (text::characterCount(term) > 2 && !terms.contains(term, Qt::CaseInsensitive))
            terms.append(term);
    }
    // A term that contains another is masked whole, not around the shorter one.
    std::stable_sort(
        terms.begin(), terms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString current = input;
    for (const QString &term : terms)
        current = redactTerm(current, term, findings);
    return current;
}

QString redactPEMBlocks(const QString &input, QList<Finding> &findings)
{
    if (!input.contains(u"-----BEGIN"_s))
        return input;
    thread_local const QRegularExpression block(
        u"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\\s\\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----"_s);
    // A block cut off before its end line is as secret as a whole one.
    thread_local const QRegularExpression cutOff(u"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\\s\\S]*"_s);
    QString current = input;
    for (const QRegularExpression *expression : { &block, &cutOff }) {
        if (!expression->isValid())
            continue;
        std::vector<std::pair<qsizetype, qsizetype>> ranges;
        auto matches = expression->globalMatch(current);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            ranges.emplace_back(match.capturedStart(), match.capturedLength());
        }
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            findings.append({ FindingKind::credential, u"PRIVATE KEY block"_s });
            current.replace(it->first, it->second, marker());
        }
    }
    return current;
}

QString redactSpacedPaymentCards(const QString &input, QList<Finding> &findings)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    const qsizetype size = input.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = input[i];
        if (c < u'0' || c > u'9') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        int digits = 0;
        qsizetype lastDigit = start;
        bool hasSpace = false;
        qsizetype at = start;
        for (; at < size; ++at) {
            const QChar r = input[at];
            if (r >= u'0' && r <= u'9') {
                if (digits < 20)
                    ++digits;
                lastDigit = at;
            } else if (r == u' ' || r == u'-') {
                if (r == u' ' && digits < 20)
                    hasSpace = true;
            } else {
                break;
            }
        }
        const qsizetype length = lastDigit - start + 1;
        bool candidate = digits >= 13 && digits <= 19 && length <= 64;
        if (candidate && start > 0) {
            const QChar before = input[start - 1];
            candidate = !isWordCharacter(before) && before != u'-';
        }
        if (candidate && lastDigit + 1 < size) {
            const QChar after = input[lastDigit + 1];
            if (isWordCharacter(after))
                candidate = false;
            else if (after == u'-' && lastDigit + 2 < size && isWordCharacter(input[lastDigit + 2]))
                candidate = false;
        }
        if (candidate) {
            const QString text = input.mid(start, length);
            if (hasSpace && text.contains(u' ') && isPaymentCard(text)) {
                findings.append({ FindingKind::paymentCard, text });
                ranges.emplace_back(start, length);
            }
        }
        i = at;
    }
    QString current = input;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        current.replace(it->first, it->second, marker());
    return current;
}

std::optional<FindingKind> classify(QStringView core)
{
    for (const char *prefix : vendorPrefixes) {
        const QLatin1StringView p(prefix);
        if (core.startsWith(p)) {
            if (core.size() >= p.size() + 8)
                return FindingKind::apiKey;
            break;
        }
    }
    const QString text = core.toString();
    if (isJWT(text))
        return FindingKind::credential;
    int numbers = 0;
    bool cardShaped = true;
    for (const QChar c : core) {
        if (c.isNumber())
            ++numbers;
        else if (c != u'-' && c != u' ')
            cardShaped = false;
    }
    if (cardShaped && numbers >= 13 && numbers <= 19 && isPaymentCard(text))
        return FindingKind::paymentCard;
    if (isGovernmentID(text))
        return FindingKind::governmentID;
    return std::nullopt;
}

// The token's core, or the value of a "name=value" or "name:value" core.
std::optional<std::pair<QString, FindingKind>> classifyToken(QStringView token)
{
    const QStringView core = coreOf(token);
    if (core.isEmpty())
        return std::nullopt;
    if (const auto kind = classify(core))
        return std::pair { core.toString(), *kind };
    // An unsigned web token ends in its own ".", which the trimming took.
    const qsizetype coreEnd = core.data() - token.data() + core.size();
    if (coreEnd < token.size() && token[coreEnd] == u'.' && isJWT(core.toString() + u"."_s))
        return std::pair { core.toString() + u"."_s, FindingKind(FindingKind::credential) };
    for (const QChar separator : { u'=', u':' }) {
        const qsizetype at = core.lastIndexOf(separator);
        if (at < 0)
            continue;
        const QStringView value = coreOf(core.sliced(at + 1));
        if (value.isEmpty())
            continue;
        if (const auto kind = classify(value))
            return std::pair { value.toString(), *kind };
    }
    return std::nullopt;
}

QString replaceTokens(const QString &input, QList<Finding> &findings)
{
    QString output;
    bool changed = false;
    const qsizetype size = input.size();
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < size) {
        if (input[i].isSpace()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < size && !input[i].isSpace())
            ++i;
        const QStringView token = QStringView(input).sliced(start, i - start);
        // Most tokens are plain words: a quick look rules them out before the classification.
        if (token.size() < 8)
            continue;
        const auto found = classifyToken(token);
        if (!found)
            continue;
        findings.append({ found->second, found->first });
        if (!changed) {
            output.reserve(size);
            changed = true;
        }
        output += QStringView(input).sliced(copied, start - copied);
        output += token.toString().replace(found->first, marker());
        copied = i;
    }
    if (!changed)
        return input;
    output += QStringView(input).sliced(copied);
    return output;
}

QString redactOtherIdentifiers(const QString &input, QList<Finding> &findings)
{
    // United Kingdom national insurance numbers and Russian SNILS numbers.
    thread_local const QRegularExpression numbers(
        u"(?<![A-Za-z0-9])(?!BG|GB|KN|NK|NT|TN|ZZ)[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?[0-9]{2} ?[0-9]{2} ?[0-9]{2} "
        u"?[A-D](?![A-Za-z0-9])|(?<![0-9])[0-9]{3}-[0-9]{3}-[0-9]{3}[ -][0-9]{2}(?![0-9])"_s);
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    auto matches = numbers.globalMatch(input);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        findings.append({ FindingKind::governmentID, match.captured() });
        ranges.emplace_back(match.capturedStart(), match.capturedLength());
    }
    QString current = input;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        current.replace(it->first, it->second, marker());
    return current;
}

// The secret of a labelled line: its whole value when that is one word, else, when the label
// stands right before the separator ("password: hunter22, then"), the first word or quoted text
// after it, past a "Bearer" scheme word.
std::optional<QString> labelledValue(const QString &line, const QString &lowered)
{
    qsizetype separator = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u':' || line[i] == u'=') {
            separator = i;
            break;
        }
    }
    if (separator < 0)
        return std::nullopt;
    const QString value = text::trimmedSpacesAndTabs(line.mid(separator + 1));
    if (!value.contains(u' '))
        return value.size() >= 6 ? std::optional<QString>(value) : std::nullopt;

    const QString beforeSeparator = text::trimmedSpacesAndTabs(lowered.left(separator));
    bool labelAdjacent = false;
    for (const QString &label : credentialLabels())
        labelAdjacent = labelAdjacent || beforeSeparator.endsWith(label);
    QString rest = value;
    if (rest.startsWith(u"bearer "_s, Qt::CaseInsensitive)) {
        rest = text::trimmedSpacesAndTabs(rest.mid(7));
        labelAdjacent = true;
    }
    if (!labelAdjacent || rest.isEmpty())
        return std::nullopt;
    QString word;
    const QChar quote = rest[0];
    if ((quote == u'"' || quote == u'\'') && rest.indexOf(quote, 1) > 0) {
        word = rest.left(rest.indexOf(quote, 1) + 1);
    } else {
        qsizetype end = 0;
        while (end < rest.size() && !rest[end].isSpace())
            ++end;
        word = rest.left(end);
        while (!word.isEmpty() && (word.endsWith(u',') || word.endsWith(u';') || word.endsWith(u'.')))
            word.chop(1);
    }
    if (word.size() < 6)
        return std::nullopt;
    return word;
}

QString redactLabelledCredentials(const QString &input, QList<Finding> &findings)
{
    const QString loweredText = input.toLower();
    bool anyLabel = false;
    for (const QString &label : credentialLabels())
        anyLabel = anyLabel || loweredText.contains(label);
    if (!anyLabel)
        return input;
    QString current = input;
    qsizetype start = 0;
    const qsizetype size = input.size();
    while (start <= size) {
        qsizetype end = start;
        while (end < size && !isLineBreak(input[end]))
            ++end;
        const QString line = input.mid(start, end - start);
        const QString lowered = line.toLower();
        bool labelled = false;
        for (const QString &label : credentialLabels())
            labelled = labelled || lowered.contains(label);
        if (labelled) {
            const std::optional<QString> value = labelledValue(line, lowered);
            // A value an earlier pass already masked is not counted again.
            if (value && *value != marker() && current.contains(*value)) {
                findings.append({ FindingKind::credential, *value });
                current.replace(*value, marker());
            }
        }
        start = end + 1;
    }
    return current;
}

} // namespace

QString FindingKind::rawValue() const
{
    for (const auto &[kind, name] : kindNames) {
        if (kind == value)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<FindingKind> FindingKind::fromRawValue(const QString &raw)
{
    for (const auto &[kind, name] : kindNames) {
        if (raw == QLatin1StringView(name))
            return FindingKind(kind);
    }
    return std::nullopt;
}

QList<FindingKind> FindingKind::allCases()
{
    return { paymentCard, apiKey, governmentID, credential, userTerm };
}

QString FindingKind::label(qint64 count) const
{
    QString label;
    switch (value) {
    case paymentCard:
        label = u"card number"_s;
        break;
    case apiKey:
        label = u"API key"_s;
        break;
    case governmentID:
        label = u"ID number"_s;
        break;
    case credential:
        label = u"credential"_s;
        break;
    case userTerm:
        label = u"blocked term"_s;
        break;
    }
    return count == 1 ? label : label + u"s"_s;
}

QString marker()
{
    return u"[redacted]"_s;
}

bool passesLuhn(const QString &digits)
{
    if (digits.isEmpty())
        return false;
    int sum = 0;
    int position = 0;
    for (qsizetype i = digits.size() - 1; i >= 0; --i, ++position) {
        int value = digits[i].digitValue();
        if (value < 0)
            return false;
        if (position % 2 == 1) {
            value *= 2;
            if (value > 9)
                value -= 9;
        }
        sum += value;
    }
    return sum % 10 == 0;
}

bool isPaymentCard(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isNumber())
            digits.append(c);
        else if (c != u'-' && c != u' ')
            return false;
    }
    return digits.size() >= 13 && digits.size() <= 19 && passesLuhn(digits);
}

bool isJWT(const QString &text)
{
    if (!text.startsWith(u"eyJ"_s))
        return false;
    const QStringList parts = text.split(u'.');
    if (parts.size() != 3 || parts[0].size() < 8 || parts[1].size() < 8)
        return false;
    for (const QString &part : parts) {
        for (const QChar c : part) {
            const char16_t u = c.unicode();
            const bool base64url
                = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
            if (!base64url)
                return false;
        }
    }
    return true;
}

bool isGovernmentID(const QString &text)
{
    const QStringList parts = text.split(u'-');
    if (parts.size() != 3 || parts[0].size() != 3 || parts[1].size() != 2 || parts[2].size() != 4)
        return false;
    for (const QString &part : parts) {
        for (const QChar c : part) {
            if (!c.isNumber())
                return false;
        }
    }
    bool ok = false;
    const int area = parts[0].toInt(&ok);
    return ok && area >= 1 && area <= 899 && area != 666;
}

Result redact(const QString &input, const QStringList &userTerms)
{
    if (input.isEmpty())
        return {};
    Result result;
    QString current = redactUserTerms(input, userTerms, result.findings);
    current = redactPEMBlocks(current, result.findings);
    current = redactSpacedPaymentCards(current, result.findings);
    current = replaceTokens(current, result.findings);
    current = redactOtherIdentifiers(current, result.findings);
    current = redactLabelledCredentials(current, result.findings);
    result.text = current;
    return result;
}

} // namespace velmora::OutboundRedactor
