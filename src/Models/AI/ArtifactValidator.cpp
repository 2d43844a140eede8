/*
 * Checks tasks and summaries against a transcript, and either lists what fails or removes it.
 * validate() reports violations by field path; downgrade() applies the same tests for quotes,
 * owners and statuses to return a corrected copy. Quotes are searched in normalize(transcript) and
 * owners in ownerHaystack(transcript). The two forms treat quote marks differently, so one string
 * must not be passed where the other is expected. Nothing is kept between calls.
 */
#include "ArtifactValidator.h"

#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace velmora::ArtifactValidator {

// Declared ahead of the unnamed namespace because ownerHaystack() calls it there, before its
// definition further down.
QString normalForm(const QString &input, bool splitAtDropped);

namespace {

// Quotes shorter than this (in characters, normal form) are too short to verify.
constexpr qsizetype shortestCheckedQuote = 8;

// Straight and curly quote marks, the grave accent and the ellipsis character. normalForm() leaves
// them out, so a quote still matches when only its quotation style differs from the transcript.
bool isDropped(char32_t c)
{
    switch (c) {
    case U'\u201C':
    case U'\u201D':
    case U'"':
    case U'\'':
    case U'`':
    case U'\u2019':
    case U'\u2018':
    case U'\u2026':
        return true;
    default:
        return false;
    }
}

bool isSpace(char32_t c)
{
    // For ASCII a plain comparison is enough: the space, and tab to carriage return. Other
    // characters need the Unicode property, which includes the no-break space.
    if (c < 0x80)
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

bool isSpaceOrPunctuation(char32_t c)
{
    return isSpace(c) || u_ispunct(UChar32(c));
}

// Letters, marks and digits: what a whole-word match may not continue into.
bool isWordCharacter(char32_t c)
{
    // Marks count as word characters so that a match cannot end between a letter and its combining
    // accent.
    return u_isalnum(UChar32(c)) || (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
}

// `needle` occurs in `haystack` without a letter or digit running on at either end.
bool containsWholeWords(const QString &haystack, const QString &needle)
{
    if (needle.isEmpty())
        return false;
    // An end of the needle is checked for a running-on word only if the needle has a word
    // character there. A needle that begins with a symbol such as "+" may directly follow a
    // letter.
    const bool wordStart = isWordCharacter(text::scalarAt(needle, 0).value);
    const bool wordEnd = isWordCharacter(text::scalarBefore(needle, needle.size()).value);
    // The search resumes one position after a rejected hit. For "ed" in "need ed" the hit at 2
    // fails because an "e" precedes it, and the next one at 5 succeeds.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        const qsizetype end = at + needle.size();
        const bool startOK = !wordStart || at == 0 || !isWordCharacter(text::scalarBefore(haystack, at).value);
        const bool endOK = !wordEnd || end == haystack.size() || !isWordCharacter(text::scalarAt(haystack, end).value);
        if (startOK && endOK)
            return true;
    }
    return false;
}

// The transcripts an owner is looked up in: the normal form split into words.
QString ownerHaystack(const QString &transcript)
{
    return normalForm(transcript, true);
}

// `wordTranscript` is ownerHaystack(transcript).
bool groundedIn(const std::optional<QString> &owner, const QString &wordTranscript)
{
    // A missing owner is acceptable, so a false result implies that the owner has a value. The
    // callers rely on this when they dereference it for a message.
    if (!owner || owner->isEmpty())
        return true;
    if (text::trimmed(*owner).startsWith(u'['))
        return true;
    if (text::uppercased(*owner) == u"OPEN"_s)
        return true;
    // An owner made up only of spaces, punctuation or quote marks names nobody and fails, unlike
    // an empty one.
    if (normalize(*owner).isEmpty())
        return false;
    // Whole words only: "Ed" is not mentioned by "need".
    const QString words = normalForm(*owner, true);
    if (containsWholeWords(wordTranscript, words))
        return true;
    // The first name alone is enough: "Anna Kowalska" is accepted when the transcript has just
    // "Anna". With fewer than three characters, as in "Ed Stone", the full name must occur.
    const QString first = words.section(u' ', 0, 0);
    return text::characterCount(first) >= 3 && containsWholeWords(wordTranscript, first);
}

// A quote that is present, long enough to check, and not in the transcript.
bool quoteFails(const SummaryArtifact::QuotedItem &item, const QString &normalTranscript)
{
    if (!item.quote || item.quote->isEmpty())
        return false;
    const QString normal = normalize(*item.quote);
    // The length is taken after normalizing: "Ship it!" becomes "ship it", 7 characters, and is
    // neither reported nor removed, even if the transcript lacks it.
    if (text::characterCount(normal) < shortestCheckedQuote)
        return false;
    // Punctuation inside a quote survives normalizing, so "we ship, friday" is not found in "we
    // ship friday".
    return !normalTranscript.contains(normal);
}

QString indexed(const QString &list, qsizetype index, const QString &key)
{
    // Builds the field path of a violation, for example "decisions[2].quote", with the index
    // counted from 0.
    return list + u'[' + QString::number(index) + u"]."_s + key;
}

QString ownerMessage(const QString &owner)
{
    return u"owner \""_s + owner + u"\" was never mentioned"_s;
}

void checkQuotes(const std::optional<QList<SummaryArtifact::QuotedItem>> &items, const QString &list,
    const QString &normalTranscript, QList<Violation> &violations)
{
    if (!items)
        return;
    for (qsizetype i = 0; i < items->size(); ++i) {
        if (quoteFails(items->at(i), normalTranscript))
            violations.append({ indexed(list, i, u"quote"_s), u"quote not found verbatim in the transcript"_s });
    }
}

bool isKnownStatus(const QString &status)
{
    // Letter case is ignored, but surrounding white space is not removed, so "Kept" is known and
    // "kept " is not.
    const QString lower = text::lowercased(status);
    return lower == u"kept"_s || lower == u"slipped"_s || lower == u"reopened"_s;
}

void dropUnverifiableQuotes(std::optional<QList<SummaryArtifact::QuotedItem>> &items, const QString &normalTranscript)
{
    if (!items)
        return;
    for (SummaryArtifact::QuotedItem &item : *items) {
        if (quoteFails(item, normalTranscript)) {
            // The item itself stays. The speaker goes together with the quote, so that no name is
            // left attached to words that were removed.
            item.quote.reset();
            item.speaker.reset();
        }
    }
}

} // namespace

// The normal form; with `splitAtDropped` a dropped mark separates words instead of joining them,
// so that "Ed's" still reads as the word "ed".
QString normalForm(const QString &input, bool splitAtDropped)
{
    const QString lower = text::lowercased(input);
    QString out;
    out.reserve(lower.size());
    // A space is written only when the next kept character arrives, which turns a run of white
    // space into one. The input "Ed's  plan" gives "eds plan", or "ed s plan" when dropped marks
    // split words.
    bool pendingSpace = false;
    for (qsizetype i = 0; i < lower.size();) {
        const auto [c, width] = text::scalarAt(lower, i);
        if (isSpace(c) || (splitAtDropped && isDropped(c))) {
            pendingSpace = true;
        } else if (!isDropped(c)) {
            if (pendingSpace)
                out.append(u' ');
            pendingSpace = false;
            // Copies the whole code point, which takes two UTF-16 units outside the basic plane.
            out.append(QStringView(lower).mid(i, width));
        }
        i += width;
    }
    if (pendingSpace)
        out.append(u' ');

    // Trimming comes after the marks are gone, because punctuation inside closing quotes reaches
    // the end only then: "yes." in quote marks becomes yes.
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && isSpaceOrPunctuation(text::scalarAt(out, begin).value))
        begin += text::scalarAt(out, begin).width;
    while (end > begin && isSpaceOrPunctuation(text::scalarBefore(out, end).value))
        end -= text::scalarBefore(out, end).width;
    return out.mid(begin, end - begin);
}

QString normalize(const QString &input)
{
    return normalForm(input, false);
}

bool ownerIsGrounded(const std::optional<QString> &owner, const QString &transcript)
{
    return groundedIn(owner, ownerHaystack(transcript));
}

QList<Violation> validate(const TasksArtifact &tasks, const QString &transcript)
{
    // An empty list is a violation in itself, and no transcript work is done for it.
    if (tasks.items.isEmpty())
        return { { u"items"_s, u"no action items extracted"_s } };
    const QString wordTranscript = ownerHaystack(transcript);
    QList<Violation> violations;
    for (qsizetype i = 0; i < tasks.items.size(); ++i) {
        const TasksArtifact::Item &item = tasks.items.at(i);
        if (text::isBlank(item.task))
            violations.append({ indexed(u"items"_s, i, u"task"_s), u"empty task"_s });
        if (!groundedIn(item.owner, wordTranscript))
            violations.append({ indexed(u"items"_s, i, u"owner"_s), ownerMessage(*item.owner) + u" — use [OWNER?]"_s });
    }
    return violations;
}

QList<Violation> validate(const SummaryArtifact &summary, const QString &transcript)
{
    QList<Violation> violations;
    // The two bounds exclude each other, so the TL;DR yields at most one violation.
    if (summary.tldr.isEmpty())
        violations.append({ u"tldr"_s, u"TL;DR is required"_s });
    else if (summary.tldr.size() > 3)
        violations.append({ u"tldr"_s, u"TL;DR must be at most 3 bullets"_s });

    const QString normalTranscript = normalize(transcript);
    checkQuotes(summary.decisions, u"decisions"_s, normalTranscript, violations);
    checkQuotes(summary.risks, u"risks"_s, normalTranscript, violations);
    const QString wordTranscript = ownerHaystack(transcript);
    if (summary.actions) {
        for (qsizetype i = 0; i < summary.actions->size(); ++i) {
            const SummaryArtifact::Action &action = summary.actions->at(i);
            if (!groundedIn(action.owner, wordTranscript))
                violations.append({ indexed(u"actions"_s, i, u"owner"_s), ownerMessage(*action.owner) });
        }
    }
    if (summary.continuity) {
        for (qsizetype i = 0; i < summary.continuity->size(); ++i) {
            if (!isKnownStatus(summary.continuity->at(i).status))
                violations.append(
                    { indexed(u"continuity"_s, i, u"status"_s), u"status must be kept|slipped|reopened"_s });
        }
    }
    return violations;
}

TasksArtifact downgrade(const TasksArtifact &tasks, const QString &transcript)
{
    const QString wordTranscript = ownerHaystack(transcript);
    TasksArtifact result = tasks;
    result.items.clear();
    for (TasksArtifact::Item item : tasks.items) {
        // Tasks without text are removed, so the result may have no items at all, which validate()
        // would still report.
        if (text::isBlank(item.task))
            continue;
        // The flag begins with "[", which groundedIn() accepts, so a second downgrade leaves it
        // alone.
        if (!groundedIn(item.owner, wordTranscript))
            item.owner = u"[OWNER?]"_s;
        result.items.append(std::move(item));
    }
    return result;
}

SummaryArtifact downgrade(const SummaryArtifact &summary, const QString &transcript)
{
    const QString normalTranscript = normalize(transcript);
    SummaryArtifact result = summary;
    // Keeps the first three bullets. An empty TL;DR stays empty, since there is nothing to fill it
    // from.
    result.tldr = summary.tldr.mid(0, 3);
    dropUnverifiableQuotes(result.decisions, normalTranscript);
    dropUnverifiableQuotes(result.risks, normalTranscript);
    if (result.actions) {
        const QString wordTranscript = ownerHaystack(transcript);
        for (SummaryArtifact::Action &action : *result.actions) {
            // Here the owner is cleared, whereas the tasks version puts a flag in its place.
            if (!groundedIn(action.owner, wordTranscript))
                action.owner.reset();
        }
    }
    // An entry with an unknown status is removed whole; the others keep their order.
    if (result.continuity)
        result.continuity->removeIf(
            [](const SummaryArtifact::Continuity &entry) { return !isKnownStatus(entry.status); });
    return result;
}

} // namespace velmora::ArtifactValidator
