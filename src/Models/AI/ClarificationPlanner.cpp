/*
 * Decides which questions to put to the user when a prompt speaks of a document or tracker without
 * saying which. plan lower-cases the prompt and runs ambiguity once per kind. ambiguity needs
 * enough candidates and a generic phrase in the prompt, and stays silent if mentionsAnyCandidate
 * finds part of a candidate's name there. All matching is by substring. Documents come first, so
 * their question is the one kept if the limit cuts the list.
 */
#include "ClarificationPlanner.h"

#include "Platform/Text/UnicodeText.h"

#include <unicode/uchar.h>

using namespace Qt::StringLiterals;

namespace velmora::ClarificationPlanner {

namespace {

// Letters, marks and digits of any script.
bool isAlphanumeric(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// A dot counts only after the last slash, so "v1.2/readme" stays whole. With neither sign present
// both positions are -1 and the name is returned unchanged.
QString withoutExtension(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > slash ? name.left(dot) : name;
}

std::optional<ClarifyingQuestion> ambiguity(const QString &haystack, const QStringList &candidates,
    const QStringList &referents, const QString &header, const QString &question)
{
    // Blank names are removed before counting, so they can neither make up the minimum nor appear
    // as an option.
    QStringList kept;
    for (const QString &candidate : candidates) {
        if (!text::isBlank(candidate))
            kept.append(candidate);
    }
    if (kept.size() < minOptions)
        return std::nullopt;
    for (const QString &referent : referents) {
        if (!haystack.contains(referent))
            continue;
        // The check covers all kept names, including those beyond maxOptions that would not be
        // offered. Both outcomes return, so the first phrase found ends the search.
        if (mentionsAnyCandidate(haystack, kept))
            return std::nullopt;
        ClarifyingQuestion result { QUuid::createUuid(), question, header, {}, false };
        for (const QString &label : kept.mid(0, maxOptions))
            result.options.append({ QUuid::createUuid(), label, std::nullopt });
        return result;
    }
    return std::nullopt;
}

} // namespace

const QStringList &documentReferents()
{
    // Entries must be lower-case, since they are looked up in the lower-cased prompt.
    static const QStringList list { u"the doc"_s, u"the document"_s, u"the file"_s, u"the attachment"_s, u"the spec"_s,
        u"the paper"_s, u"the deck"_s, u"the notes"_s, u"the brief"_s, u"the prd"_s, u"the contract"_s };
    return list;
}

const QStringList &trackerReferents()
{
    static const QStringList list { u"file it"_s, u"file them"_s, u"file this"_s, u"create the task"_s,
        u"create tasks"_s, u"create a ticket"_s, u"create tickets"_s, u"the tracker"_s, u"the board"_s,
        u"into the tracker"_s, u"as tickets"_s, u"as issues"_s, u"open a ticket"_s };
    return list;
}

// Splits each name at everything that is not a letter, mark or digit and looks for the pieces.
// "Q3-Roadmap_final.pdf" gives "q3", "roadmap" and "final"; "q3" is under four characters and
// ignored, either of the others counts as a mention.
bool mentionsAnyCandidate(const QString &haystack, const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        // The extension goes first, otherwise a four-letter one such as "docx" would count as
        // naming the file.
        const QList<uint> scalars = text::lowercased(withoutExtension(candidate)).toUcs4();
        QString piece;
        // Clears the piece whether or not it matched, so the next one starts empty.
        const auto pieceFound = [&] {
            const bool found = text::characterCount(piece) >= 4 && haystack.contains(piece);
            piece.clear();
            return found;
        };
        for (const uint c : scalars) {
            if (isAlphanumeric(c)) {
                const char32_t scalar = c;
                piece += QString::fromUcs4(&scalar, 1);
            } else if (pieceFound()) {
                return true;
            }
        }
        // The last piece has no separator behind it and is tested here.
        if (pieceFound())
            return true;
    }
    return false;
}

QList<ClarifyingQuestion> plan(const QString &prompt, const Candidates &candidates)
{
    const QString haystack = text::lowercased(prompt);
    QList<ClarifyingQuestion> questions;
    if (auto document = ambiguity(
            haystack, candidates.documents, documentReferents(), u"Document"_s, u"Which document do you mean?"_s))
        questions.append(std::move(*document));
    if (auto tracker = ambiguity(
            haystack, candidates.trackers, trackerReferents(), u"Tracker"_s, u"Which tracker should this go to?"_s))
        questions.append(std::move(*tracker));
    return questions.mid(0, maxQuestions);
}

} // namespace velmora::ClarificationPlanner
