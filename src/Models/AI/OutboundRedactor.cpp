/*
 * Replaces sensitive parts of a text with one fixed marker and records what was found. The entry
 * point, redact(), runs six passes in a fixed order; each works on the text the previous one
 * returned and appends to the same findings list. Most passes only collect ranges while they scan
 * and replace them together at the end, so the offsets they found stay valid. Later passes
 * therefore meet markers that earlier ones wrote and must leave them intact. Findings hold the
 * matched text in clear, except for private key blocks, so they are as sensitive as the input.
 */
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

// Serves both directions of the name conversion, so they cannot disagree. A kind without a row
// here would give an empty name and could not be parsed.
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
constexpr QStringView vendorPrefixes[]
    = { u"sk-", u"sk_live_", u"sk_test_", u"pk_live_", u"rk_live_", u"ghp_", u"gho_", u"ghu_", u"ghs_", u"github_pat_",
          u"xoxb-", u"xoxp-", u"xoxa-", u"AKIA", u"ASIA", u"AIza", u"ya29.", u"SG.", u"hf_", u"glpat-" };

// Labels of credential lines (substring of the lower-cased line).
const QStringList &credentialLabels()
{
    // Entries must be lower case, because they are compared with lowered text and are not lowered
    // themselves.
    static const QStringList labels { u"password"_s, u"passwd"_s, u"secret"_s, u"api_key"_s, u"apikey"_s,
        u"access_token"_s, u"refresh_token"_s, u"client_secret"_s, u"bearer"_s, u"пароль"_s };
    return labels;
}

// Punctuation that prose puts around a token. "-", "_" and "=" are left out, since they can belong
// to a key or to a name=value pair.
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

// Returns a view into the token, not a copy; classifyToken() relies on that when it computes where
// the core ends. A token made only of punctuation gives an empty view.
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

// "\r\n" counts as two breaks, with an empty line between them that can hold no label.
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

// One replacement of a range of the text.
struct Edit
{
    // Offset in UTF-16 units into the text that was scanned, not into the text after earlier
    // edits.
    qsizetype start;
    qsizetype length;
    QString replacement;
};

// The text with every edit applied (in text order, not overlapping), built in one pass.
QString applyEdits(const QString &input, const std::vector<Edit> &edits)
{
    if (edits.empty())
        return input;
    QString output;
    // Only a size hint: the marker has 10 characters, so 16 per edit avoids regrowth.
    output.reserve(input.size() + qsizetype(edits.size()) * 16);
    qsizetype copied = 0;
    for (const Edit &edit : edits) {
        // Edits must be sorted and must not overlap; otherwise this length would be negative.
        output.append(QStringView(input).sliced(copied, edit.start - copied));
        output.append(edit.replacement);
        copied = edit.start + edit.length;
    }
    output.append(QStringView(input).sliced(copied));
    return output;
}

// Lower case letter by letter (simple mappings), so offsets stay those of the text.
QString lowerKeepingOffsets(QStringView input)
{
    // The result has exactly the length of the input, so a separator position found in a line can
    // be used in its lowered copy. A full case conversion could change the length. Halves of
    // surrogate pairs are copied unchanged, as they have no case mapping of their own.
    QString lowered(input.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(lowered.data());
    for (qsizetype i = 0; i < input.size(); ++i) {
        const char16_t c = input[i].unicode();
        if (c < 0x80)
            to[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        else
            to[i] = QChar(c).isSurrogate() ? c : QChar(c).toLower().unicode();
    }
    return lowered;
}

// Whether a label starts at `at`, compared letter by letter in lower case.
bool labelAt(QStringView text, qsizetype at, const QString &label)
{
    // Keeps text[at + k] within range for a label that would run past the end.
    if (at + label.size() > text.size())
        return false;
    for (qsizetype k = 0; k < label.size(); ++k) {
        const char16_t c = text[at + k].unicode();
        const char16_t lower
            = c < 0x80 ? ((c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c) : QChar(c).toLower().unicode();
        if (lower != label[k].unicode())
            return false;
    }
    return true;
}

// Grapheme-cluster boundaries of `text`, as UTF-16 offsets.
QSet<qsizetype> clusterBoundaries(const QString &text)
{
    QSet<qsizetype> result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator every offset counts as a boundary, so terms are still masked, if less
    // precisely, and not passed over.
    if (!iterator || U_FAILURE(status)) {
        for (qsizetype i = 0; i <= text.size(); ++i)
            result.insert(i);
        return result;
    }
    // Wraps the buffer of `text` without copying it, so the string must stay alive and unchanged
    // while the iterator runs.
    const icu::UnicodeString icuText(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    iterator->setText(icuText);
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
        result.insert(at);
    return result;
}

// The next occurrence of `term` from `from`, without regard to letter case; a term that starts
// with an ASCII letter is looked for by its first letter before the full comparison.
qsizetype findIgnoringCase(QStringView text, const QString &term, qsizetype from)
{
    // The term must not be empty. redactUserTerms() ensures this by dropping terms of fewer than
    // three characters.
    const char16_t first = term[0].unicode();
    const bool asciiLetter = first < 0x80 && QChar(first).isLetter();
    if (!asciiLetter)
        return text.indexOf(term, from, Qt::CaseInsensitive);
    // ASCII letters differ in case by this one bit: "K" is 0x4B and "k" is 0x6B. The trick holds
    // only for letters, hence the check above.
    const char16_t lower = first | 0x20;
    const char16_t upper = lower & ~0x20;
    // Negative when the term is longer than the text, in which case the loop does not run.
    const qsizetype last = text.size() - term.size();
    for (qsizetype at = from; at <= last; ++at) {
        const char16_t c = text[at].unicode();
        if ((c == lower || c == upper) && text.sliced(at, term.size()).compare(term, Qt::CaseInsensitive) == 0)
            return at;
    }
    return -1;
}

QString redactTerm(const QString &input, const QString &term, QList<Finding> &findings)
{
    if (findIgnoringCase(input, term, 0) < 0)
        return input;
    const QString mark = marker();
    // Searches only between existing markers. Otherwise the term "act" would match inside
    // "[redacted]" and break up a marker written for an earlier term.
    QStringList pieces = input.split(mark);
    for (QString &piece : pieces) {
        qsizetype from = 0;
        // Computed at the first hit in a piece, since finding the boundaries walks all of it. The
        // piece itself changes only after the loop, so the offsets stay valid.
        std::optional<QSet<qsizetype>> boundaries;
        QString rebuilt;
        qsizetype copied = 0;
        while (from < piece.size()) {
            const qsizetype start = findIgnoringCase(piece, term, from);
            if (start < 0)
                break;
            const qsizetype end = start + term.size();
            if (!boundaries)
                boundaries = clusterBoundaries(piece);
            // Whole characters only: "cafe" is not inside "café" written with a combining accent.
            if (!boundaries->contains(start) || !boundaries->contains(end)) {
                // Moves on by one unit, not by the whole term, so that an overlapping occurrence
                // is still tried.
                from = start + 1;
                continue;
            }
            // Records the spelling found in the text, which may differ in case from the term.
            findings.append({ FindingKind::userTerm, piece.mid(start, term.size()) });
            rebuilt += QStringView(piece).sliced(copied, start - copied);
            rebuilt += mark;
            copied = end;
            from = end;
        }
        // Still 0 when nothing was replaced, and the piece then stays as it is.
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
        // Length is counted after trimming, and duplicates are found without regard to case: "
        // Acme ", "acme" and "ab" leave just "Acme".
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
    // Both expressions below need this text, so most inputs leave before any matching.
    if (!input.contains(u"-----BEGIN"_s))
        return input;
    // Compiled once per thread and reused. The lazy "*?" stops at the first end line, so text
    // between two blocks survives and each block counts as its own finding.
    thread_local const QRegularExpression block(
        u"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\\s\\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----"_s);
    // A block cut off before its end line is as secret as a whole one.
    thread_local const QRegularExpression cutOff(u"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\\s\\S]*"_s);
    QString current = input;
    // The order matters: the cut-off form runs to the end of the text, so if it went first it
    // would also swallow everything after a complete block.
    for (const QRegularExpression *expression : { &block, &cutOff }) {
        if (!expression->isValid())
            continue;
        std::vector<Edit> edits;
        auto matches = expression->globalMatch(current);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            edits.push_back({ match.capturedStart(), match.capturedLength(), marker() });
        }
        // Found from the last block to the first.
        for (size_t n = 0; n < edits.size(); ++n)
            findings.append({ FindingKind::credential, u"PRIVATE KEY block"_s });
        // The second expression must search the edited text, where complete blocks are already
        // gone.
        current = applyEdits(current, edits);
    }
    return current;
}

// Finds cards written in groups, such as "4111 1111 1111 1111", which the token pass would see as
// four short tokens. Cards without spaces are left to that pass.
QString redactSpacedPaymentCards(const QString &input, QList<Finding> &findings)
{
    std::vector<Edit> edits;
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
                // Stops counting at 20, which is enough to reject the run, as a card has at most
                // 19 digits.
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
        // Ends at the last digit, so spaces and hyphens that follow the number stay in the text.
        const qsizetype length = lastDigit - start + 1;
        bool candidate = digits >= 13 && digits <= 19 && length <= 64;
        // A letter, digit, underscore or hyphen right before the run means it is the tail of a
        // longer identifier.
        if (candidate && start > 0) {
            const QChar before = input[start - 1];
            candidate = !isWordCharacter(before) && before != u'-';
        }
        // A hyphen after the number disqualifies it only when a word character follows, as in
        // "1111-x"; a dash before a space does not.
        if (candidate && lastDigit + 1 < size) {
            const QChar after = input[lastDigit + 1];
            if (isWordCharacter(after))
                candidate = false;
            else if (after == u'-' && lastDigit + 2 < size && isWordCharacter(input[lastDigit + 2]))
                candidate = false;
        }
        if (candidate) {
            const QString text = input.mid(start, length);
            // hasSpace can be set by a space after the last digit, so the trimmed text is checked
            // again.
            if (hasSpace && text.contains(u' ') && isPaymentCard(text)) {
                findings.append({ FindingKind::paymentCard, text });
                edits.push_back({ start, length, marker() });
            }
        }
        // Continues after the whole run, whether it was accepted or not, so no character is
        // scanned twice.
        i = at;
    }
    return applyEdits(input, edits);
}

// The core must not be empty, as its first character is read at once; classifyToken() checks this
// before both calls.
std::optional<FindingKind> classify(QStringView core)
{
    for (const QStringView prefix : vendorPrefixes) {
        if (prefix[0] == core[0] && core.startsWith(prefix)) {
            // At least eight characters must follow the prefix, so "sk-" alone or "sk-test" is not
            // taken for a key.
            if (core.size() >= prefix.size() + 8)
                return FindingKind::apiKey;
            // No listed prefix is the start of another, so the rest need no look. The shape checks
            // below still run.
            break;
        }
    }
    // Cheap shape checks first: most tokens are words, and these allocate nothing.
    if (core.startsWith(u"eyJ"_s) && isJWT(core.toString()))
        return FindingKind::credential;
    // Counts digits on the view first, so a string is allocated only for something already shaped
    // like a card.
    if (core.size() >= 13 && core[0].isNumber()) {
        int numbers = 0;
        bool cardShaped = true;
        for (const QChar c : core) {
            if (c.isNumber()) {
                ++numbers;
            } else if (c != u'-' && c != u' ') {
                cardShaped = false;
                break;
            }
        }
        if (cardShaped && numbers >= 13 && numbers <= 19 && isPaymentCard(core.toString()))
            return FindingKind::paymentCard;
    }
    // Eleven is 3 + 1 + 2 + 1 + 4, as in "123-45-6789", which puts the hyphens at 3 and 6. Testing
    // the size first keeps both indexes in range.
    if (core.size() == 11 && core[3] == u'-' && core[6] == u'-' && isGovernmentID(core.toString()))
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
    // Such a token has an empty third part. With the "." put back it splits into three parts
    // again, which isJWT() requires.
    if (coreEnd < token.size() && token[coreEnd] == u'.' && isJWT(core.toString() + u"."_s))
        return std::pair { core.toString() + u"."_s, FindingKind(FindingKind::credential) };
    // Takes what follows the last separator, so "a=b=value" yields "value". A core that ends in
    // "=" has no value there, and ":" is tried next.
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
    std::vector<Edit> edits;
    const qsizetype size = input.size();
    qsizetype i = 0;
    while (i < size) {
        if (input[i].isSpace()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < size && !input[i].isSpace())
            ++i;
        // Nothing that classify() accepts is shorter than 11 characters, so the limit of 8 below
        // loses no finding.
        const QStringView token = QStringView(input).sliced(start, i - start);
        // Most tokens are plain words: a quick look rules them out before the classification.
        if (token.size() < 8)
            continue;
        const auto found = classifyToken(token);
        if (!found)
            continue;
        findings.append({ found->second, found->first });
        // Rewrites the token but masks only the secret in it, so names and punctuation survive:
        // "key=SECRET," becomes "key=[redacted],".
        edits.push_back({ start, token.size(), token.toString().replace(found->first, marker()) });
    }
    return applyEdits(input, edits);
}

// These numbers may contain spaces, so they are matched over the whole text and not token by
// token. The lookarounds refuse a match that is part of a longer run of digits or, for the first
// form, of letters and digits.
QString redactOtherIdentifiers(const QString &input, QList<Finding> &findings)
{
    // United Kingdom national insurance numbers and Russian SNILS numbers.
    thread_local const QRegularExpression numbers(
        u"(?<![A-Za-z0-9])(?!BG|GB|KN|NK|NT|TN|ZZ)[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?[0-9]{2} ?[0-9]{2} ?[0-9]{2} "
        u"?[A-D](?![A-Za-z0-9])|(?<![0-9])[0-9]{3}-[0-9]{3}-[0-9]{3}[ -][0-9]{2}(?![0-9])"_s);
    std::vector<Edit> edits;
    auto matches = numbers.globalMatch(input);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        findings.append({ FindingKind::governmentID, match.captured() });
        edits.push_back({ match.capturedStart(), match.capturedLength(), marker() });
    }
    return applyEdits(input, edits);
}

// The secret of a labelled line: its whole value when that is one word, else, when the label
// stands right before the separator ("password: hunter22, then"), the first word or quoted text
// after it, past a "Bearer" scheme word.
std::optional<QString> labelledValue(const QString &line, const QString &lowered)
{
    // The first ":" or "=" on the line separates label and value; later ones belong to the value.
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
    // For a single word the label need not touch the separator: "password for mail: hunter22"
    // yields "hunter22". Values under six characters are ignored.
    if (!value.contains(u' '))
        return value.size() >= 6 ? std::optional<QString>(value) : std::nullopt;

    // With several words the label must end right at the separator. This leaves prose such as "The
    // secret of success: work hard every day" alone.
    const QString beforeSeparator = text::trimmedSpacesAndTabs(lowered.left(separator));
    bool labelAdjacent = false;
    for (const QString &label : credentialLabels())
        labelAdjacent = labelAdjacent || beforeSeparator.endsWith(label);
    QString rest = value;
    // The scheme word counts as a label itself, so "Authorization: Bearer abc123" yields "abc123".
    // Seven is the length of "bearer " with its space.
    if (rest.startsWith(u"bearer "_s, Qt::CaseInsensitive)) {
        rest = text::trimmedSpacesAndTabs(rest.mid(7));
        labelAdjacent = true;
    }
    if (!labelAdjacent || rest.isEmpty())
        return std::nullopt;
    QString word;
    const QChar quote = rest[0];
    // Quoted text may contain spaces and keeps its quotes, so they are masked with it. Without a
    // closing quote the first word is taken instead.
    if ((quote == u'"' || quote == u'\'') && rest.indexOf(quote, 1) > 0) {
        word = rest.left(rest.indexOf(quote, 1) + 1);
    } else {
        qsizetype end = 0;
        while (end < rest.size() && !rest[end].isSpace())
            ++end;
        word = rest.left(end);
        // Trailing punctuation belongs to the sentence. It goes before the length check, so it
        // cannot help a short word reach six characters.
        while (!word.isEmpty() && (word.endsWith(u',') || word.endsWith(u';') || word.endsWith(u'.')))
            word.chop(1);
    }
    if (word.size() < 6)
        return std::nullopt;
    return word;
}

QString redactLabelledCredentials(const QString &input, QList<Finding> &findings)
{
    // The starts of the lines that hold a label, found in one pass without a lowered copy.
    std::vector<qsizetype> lineStarts;
    qsizetype lineStart = 0;
    const qsizetype size = input.size();
    for (qsizetype at = 0; at < size; ++at) {
        const QChar c = input[at];
        if (isLineBreak(c)) {
            lineStart = at + 1;
            continue;
        }
        const char16_t lower = c.unicode() < 0x80 ? char16_t(c.unicode() | 0x20) : c.toLower().unicode();
        // These are the first letters of credentialLabels(). A new label with another initial must
        // be added here too, or it will never be found.
        if (lower != u'p' && lower != u's' && lower != u'a' && lower != u'r' && lower != u'c' && lower != u'b'
            && lower != u'п')
            continue;
        for (const QString &label : credentialLabels()) {
            if (label[0].unicode() == lower && labelAt(input, at, label)) {
                // The scan runs forward, so comparing with the last entry is enough to list a line
                // once, however many labels it holds.
                if (lineStarts.empty() || lineStarts.back() != lineStart)
                    lineStarts.push_back(lineStart);
                break;
            }
        }
    }
    if (lineStarts.empty())
        return input;

    // Lines are read from `input` and replacements go into `current`, so the stored line starts
    // stay valid as the text changes length.
    QString current = input;
    QSet<QString> handled;
    for (const qsizetype start : lineStarts) {
        qsizetype end = start;
        while (end < input.size() && !isLineBreak(input[end]))
            ++end;
        const QString line = input.mid(start, end - start);
        const std::optional<QString> value = labelledValue(line, lowerKeepingOffsets(line));
        // A value an earlier pass already masked, or this pass already replaced, is not counted again.
        if (!value || *value == marker() || handled.contains(*value))
            continue;
        handled.insert(*value);
        if (current.contains(*value)) {
            findings.append({ FindingKind::credential, *value });
            // Masks the value throughout the text, not just on its labelled line, so a password
            // repeated elsewhere goes too. It still counts as one finding.
            current.replace(*value, marker());
        }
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

// The match is exact, including case; an unknown name gives no value.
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
    // Only a count of 1 is singular, so 0 gives "card numbers".
    return count == 1 ? label : label + u"s"_s;
}

QString marker()
{
    // Holds no whitespace, so the token pass sees it as one token, and its core "redacted" matches
    // no rule there.
    return u"[redacted]"_s;
}

bool passesLuhn(const QString &digits)
{
    if (digits.isEmpty())
        return false;
    int sum = 0;
    int position = 0;
    for (qsizetype i = digits.size() - 1; i >= 0; --i, ++position) {
        // isPaymentCard() passes on whatever counts as a number, including characters such as "½"
        // that have no digit value; they are refused here.
        int value = digits[i].digitValue();
        if (value < 0)
            return false;
        // Every second digit from the right is doubled, and 9 is taken off a two-digit result. For
        // "59" that is 9 + (10 - 9) = 10, which passes.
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
    // The length is checked without separators, so grouping does not affect it.
    return digits.size() >= 13 && digits.size() <= 19 && passesLuhn(digits);
}

bool isJWT(const QString &text)
{
    if (!text.startsWith(u"eyJ"_s))
        return false;
    const QStringList parts = text.split(u'.');
    // Only the first two parts need a minimum length; the third may be empty, as in an unsigned
    // token. This tests the shape and verifies no signature.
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
    // Needed before the conversion, because toInt() would also accept a sign, as in "+12".
    for (const QString &part : parts) {
        for (const QChar c : part) {
            if (!c.isNumber())
                return false;
        }
    }
    bool ok = false;
    const int area = parts[0].toInt(&ok);
    // The first group may not be 000, 666 or 900 and above: "899-12-3456" passes and "900-12-3456"
    // does not.
    return ok && area >= 1 && area <= 899 && area != 666;
}

Result redact(const QString &input, const QStringList &userTerms)
{
    if (input.isEmpty())
        return {};
    Result result;
    // User terms go first, while the text is still as written, so a term is matched before another
    // pass can mask part of it.
    QString current = redactUserTerms(input, userTerms, result.findings);
    current = redactPEMBlocks(current, result.findings);
    current = redactSpacedPaymentCards(current, result.findings);
    current = replaceTokens(current, result.findings);
    current = redactOtherIdentifiers(current, result.findings);
    // Goes last, so values the other passes masked show up as the marker and are not reported
    // twice.
    current = redactLabelledCredentials(current, result.findings);
    result.text = current;
    return result;
}

} // namespace velmora::OutboundRedactor
