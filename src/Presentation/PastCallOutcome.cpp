/*
 * Turns a saved call into titled sections of rows and a one-line summary for display. The section
 * builder takes the call's parts in the fixed order a reader sees them, makes a list of rows from
 * each and hands it to one helper that drops empty lists, so a view gets no bare headings. Blank
 * text becomes "none" on the way, and row ids get a prefix for each kind of row, so ids from
 * different sections cannot clash. Nothing is kept between calls, and the session is only read.
 */
#include "Presentation/PastCallOutcome.h"

#include "Models/Coding/JsonCoding.h"
#include "Models/Persistence/PastCallPreview.h"
#include "Models/Persistence/SavedSession.h"
#include "Presentation/FactCheckSheetText.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace velmora::PastCallOutcome {

namespace pastCallOutcomeDetail {

const QString separator = u" · "_s;

// Folds missing and blank text into one case, none, so callers test only once: "  hi " gives "hi"
// and "   " gives none.
std::optional<QString> trimmed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString cut = text->trimmed();
    if (cut.isEmpty())
        return std::nullopt;
    return cut;
}

// An empty list gives an empty string, not none, so callers that want no caption check the list
// before they call.
QString joined(const QStringList &parts)
{
    return parts.join(separator);
}

// First letter of every word upper case, the rest lower case.
QString capitalisedWords(const QString &text)
{
    // Lower-casing comes first so that only word starts need touching in the loop. Only white
    // space starts a word: "IN progress" gives "In Progress", while "in-review" gives "In-review".
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &character : result) {
        if (character.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            character = character.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// The wording comes from the fact-check sheet's own function, so a verdict reads the same in both
// places.
QString verdictLabel(FactClaim::Status status)
{
    return FactCheckSheetText::badgeWord(status);
}

// Counts the steps from space to non-space, so leading, trailing and repeated spaces add nothing:
// " a  b " gives 2 and empty text gives 0.
qsizetype wordCount(const QString &text)
{
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar character : text) {
        if (character.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

Item row(const SavedDecision &decision)
{
    // A local decision shows how it was captured in place of its status; an unset flag counts as
    // not local.
    QStringList meta { decision.isLocal.value_or(false) ? u"Captured locally"_s : capitalisedWords(decision.status) };
    // Ten characters are the length of the day in an ISO 8601 timestamp, so the time of day is cut
    // off. Shorter text is kept whole.
    if (decision.decidedAt)
        meta << decision.decidedAt->left(10);
    return { u"decision-"_s + decision.id, decision.title, trimmed(decision.statement), joined(meta) };
}

// Keeps the header's promise that a section has items; each section of the outcome is added
// through here.
void appendSection(QList<Section> &sections, const QString &label, QList<Item> items,
    const std::optional<QString> &note = std::nullopt)
{
    if (!items.isEmpty())
        sections.append({ label, std::move(items), note });
}

} // namespace pastCallOutcomeDetail

using namespace pastCallOutcomeDetail;

QList<Section> sections(const SavedSession &session)
{
    QList<Section> result;

    const QList<SavedDecision> decisions = session.decisions.value_or(QList<SavedDecision> {});
    QList<Item> filedHere;
    // A decision that does not say where it was filed counts as filed on this call.
    for (const SavedDecision &decision : decisions)
        if (decision.filedOnThisCall.value_or(true))
            filedHere.append(row(decision));
    // One decision filed here is enough to hide the others: with three decisions and one filed
    // here, the section has one row. The ledger heading appears only when none was filed here, so
    // the two headings cannot occur together.
    if (!filedHere.isEmpty()) {
        appendSection(result, u"Decisions"_s, filedHere);
    } else {
        QList<Item> ledger;
        for (const SavedDecision &decision : decisions)
            ledger.append(row(decision));
        appendSection(result, u"From your Decision Ledger"_s, ledger,
            u"Your team's ledger as this call saw it — not decided here."_s);
    }

    QList<Item> actions;
    if (session.followUp) {
        const QList<SavedActionItem> &items = session.followUp->actionItems;
        // Action items get their position as id, so an id holds only for this list and its order.
        for (qsizetype index = 0; index < items.size(); ++index) {
            const SavedActionItem &item = items.at(index);
            QStringList meta;
            if (item.owner)
                meta << u"Owner: "_s + *item.owner;
            if (item.due)
                meta << u"Due: "_s + *item.due;
            // A caption is set only when there is an owner or a due text; otherwise it is none
            // rather than an empty string.
            actions.append({ u"action-"_s + QString::number(index), item.title, trimmed(item.ask),
                meta.isEmpty() ? std::nullopt : std::optional<QString>(joined(meta)) });
        }
    }
    appendSection(result, u"Action items"_s, actions);

    QList<Item> cards;
    for (const Suggestion &card : session.suggestions.value_or(QList<Suggestion> {})) {
        // The list starts with the kind's label, so unlike the action items it needs no test for
        // emptiness before joining.
        QStringList meta { card.kind.exportLabel() };
        if (card.evidence)
            meta << u"“"_s + *card.evidence + u"”"_s;
        cards.append({ u"blindspot-"_s + json::uuidString(card.id), card.title, trimmed(card.detail), joined(meta) });
    }
    appendSection(result, u"Ridav uzivu"_s, cards);

    QList<Item> questions;
    const QStringList openQuestions = session.openQuestions.value_or(QStringList {});
    // A blank question gives no row but still uses up its number: "A", " ", "B" give the ids
    // open-0 and open-2.
    for (qsizetype index = 0; index < openQuestions.size(); ++index)
        if (const std::optional<QString> question = trimmed(openQuestions.at(index)))
            questions.append({ u"open-"_s + QString::number(index), *question, std::nullopt, std::nullopt });
    appendSection(result, u"Open questions"_s, questions);

    QList<Item> facts;
    for (const FactClaim &claim : session.factClaims.value_or(QList<FactClaim> {}))
        facts.append({ u"fact-"_s + json::uuidString(claim.id), claim.text, trimmed(claim.explanation),
            verdictLabel(claim.status) });
    appendSection(result, u"Fact checks"_s, facts);

    QList<Item> notes;
    // Each entry pairs a text with its row id and caption. The order here is the order of the
    // rows.
    const std::pair<std::optional<QString>, std::pair<QString, QString>> noteSources[] = {
        { session.contextNotes, { u"note-own"_s, u"Your notes"_s } },
        { session.rhetoricNote, { u"note-rhetoric"_s, u"Rhetoric"_s } },
        { session.facilitationNote, { u"note-facilitation"_s, u"Facilitation"_s } },
    };
    for (const auto &[text, naming] : noteSources)
        if (const std::optional<QString> note = trimmed(text))
            notes.append({ naming.first, *note, std::nullopt, naming.second });
    appendSection(result, u"Notes"_s, notes);

    QList<Item> files;
    for (const ImportedContextFile &file : session.contextFiles.value_or(QList<ImportedContextFile> {}))
        files.append({ u"context-"_s + json::uuidString(file.id), file.name, std::nullopt,
            QString::number(wordCount(file.text)) + u" words"_s });
    appendSection(result, u"Context used"_s, files);

    QList<Item> asked;
    // The caption is the local time of day without the date, in the default locale's short format.
    for (const AIExchange &exchange : session.aiHistory.value_or(QList<AIExchange> {}))
        asked.append({ u"ask-"_s + json::uuidString(exchange.id), exchange.prompt, trimmed(exchange.answer),
            QLocale().toString(exchange.at.toLocalTime().time(), QLocale::ShortFormat) });
    // Uses the header's constant because views recognise this section by that label.
    appendSection(result, QStringView(askedLabel).toString(), asked);

    return result;
}

std::optional<QString> metaLine(const SavedSession &session)
{
    QStringList parts;
    // Each part is added on its own, so a call without entries can still show its engine.
    if (const std::optional<double> duration = PastCallPreview::duration(session.entries))
        parts << PastCallPreview::durationText(*duration);
    if (!session.entries.isEmpty())
        parts << QString::number(session.entries.size()) + u" lines"_s;
    if (session.transcriptionEngine) {
        // Only the first letter is raised; the rest of the engine's raw value keeps its case,
        // unlike in capitalisedWords.
        QString engine = session.transcriptionEngine->rawValue();
        engine[0] = engine[0].toUpper();
        parts << engine;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return joined(parts);
}

} // namespace velmora::PastCallOutcome
