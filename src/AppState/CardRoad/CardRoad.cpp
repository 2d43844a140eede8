/*
 * Splits incoming card batches into questions and other cards and leads both to `admitNovel`,
 * which alone adds cards to the published list. Other cards are admitted at once, while questions
 * wait in `m_pen` until `flushBlindSpotPen` finds them ready, or drops them as settled by what was
 * said since. The card list and the ledger of unseen ids are changed as copies and then published,
 * and the ledger must lose the ids of cards that are trimmed or covered. `m_lineWords` keeps the
 * words of each transcript line, so repeated checks do not analyse the same text again.
 */
#include "CardRoad.h"

#include "AI/BlindSpotDismissalJournal.h"
#include "AppState/StoreRules/ContextRules.h"
#include "AppState/TranscriptLines.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Models/AI/LocalBlindSpots.h"
#include "Models/AI/ReflectionCritics.h"
#include "Models/AI/SuggestionNovelty.h"
#include "Models/AI/SuggestionRetention.h"
#include "Models/AI/SuggestionSuppression.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr qsizetype cardRoadLoggedTitleCharacters = 60;

// One line of the transcript text.
QString cardRoadLineText(const TranscriptEntry &entry)
{
    return u'[' + entry.source().rawValue() + u"] "_s + entry.text();
}

// The row of the line a question was penned after, searched from the end where recent anchors
// lie; -1 when it came before every line. A line removed since (an echo, a clean-up) is stood in
// for by the last line not newer than it.
qsizetype cardRoadAnchorRow(
    const QList<TranscriptEntry> &lines, const std::optional<BlindSpotSettling::LineAnchor> &anchor)
{
    if (!anchor)
        return -1;
    for (qsizetype row = lines.size() - 1; row >= 0; --row)
        if (lines[row].id() == anchor->lineID)
            return row;
    // Timestamps stand in only when the id is gone. With lines at 10:00, 10:05 and 10:09 and a
    // removed anchor at 10:07, row 1 is returned; a line with an equal timestamp also qualifies.
    for (qsizetype row = lines.size() - 1; row >= 0; --row)
        if (lines[row].timestamp() <= anchor->timestamp)
            return row;
    // The caller adds one to the row, so -1 makes the tail start at row 0 and the whole transcript
    // counts as said after the question.
    return -1;
}

// The batch's questions and its other cards, each in batch order.
std::pair<QList<Suggestion>, QList<Suggestion>> cardRoadQuestionsAndRest(const QList<Suggestion> &batch)
{
    QList<Suggestion> questions;
    QList<Suggestion> rest;
    for (const Suggestion &card : batch)
        (card.kind == SuggestionKind::question ? questions : rest).append(card);
    return { questions, rest };
}

} // namespace

CardRoad::CardRoad(CardRoadContext context)
    : m_context(std::move(context))
{ }

CardRoad::~CardRoad() = default;

// `producedFrom` is used only for the cards admitted now. Questions are checked when released,
// against the whole transcript as it stands then.
void CardRoad::mergeSuggestions(const QList<Suggestion> &batch, const QString &producedFrom)
{
    const auto [questions, rest] = cardRoadQuestionsAndRest(batch);
    if (!questions.isEmpty()) {
        const qsizetype offset = text::characterCount(m_context.transcriptText());
        const QList<TranscriptEntry> &lines = m_context.transcript.value();
        std::optional<BlindSpotSettling::LineAnchor> anchor;
        // The anchor is the last line at merge time, so only lines added later can settle the
        // question. With an empty transcript there is no anchor, and every later line counts.
        if (!lines.isEmpty())
            anchor = BlindSpotSettling::LineAnchor { lines.constLast().id(), lines.constLast().timestamp() };
        for (const Suggestion &question : questions)
            m_pen.append(BlindSpotSettling::Pending { question, offset, anchor });
    }
    admitSuggestions(rest, producedFrom);
}

void CardRoad::mergeClosingScan(const QList<Suggestion> &batch, const QString &producedFrom)
{
    const auto [questions, rest] = cardRoadQuestionsAndRest(batch);
    QList<Suggestion> novel = SuggestionNovelty::novel(rest, producedFrom);
    // Guarded because `transcriptWords` walks the whole transcript, which is wasted work without
    // questions.
    if (!questions.isEmpty())
        novel += SuggestionNovelty::novel(questions, transcriptWords());
    // The offered count covers both groups, so the logged number of restatements is for the whole
    // batch.
    admitNovel(batch.size(), novel);
}

void CardRoad::flushBlindSpotPen()
{
    if (m_pen.isEmpty())
        return;
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    QList<qsizetype> anchors;
    anchors.reserve(m_pen.size());
    // Starts at the last row, so the minimum is right even when all anchors lie there. An anchor
    // of -1 pulls it down and brings in every line.
    qsizetype oldest = lines.size() - 1;
    for (const BlindSpotSettling::Pending &entry : std::as_const(m_pen)) {
        anchors.append(cardRoadAnchorRow(lines, entry.anchor));
        oldest = std::min(oldest, anchors.constLast());
    }
    // The lines said after the oldest anchor, each with the characters of the text from it to the
    // end; every entry's tail is a run of them, the text the pen would cut from the whole
    // transcript text.
    const qsizetype first = oldest + 1;
    // Index 0 stands for row `first`. With ten lines and anchors at rows 6 and 8, `first` is 7 and
    // three rows are kept; the first question's tail starts at index 0 and the second's at index
    // 2.
    QList<QList<QSet<QString>>> said(lines.size() - first);
    QList<qsizetype> charactersToEnd(lines.size() - first);
    qsizetype counted = 0;
    // Walks backwards so that `counted` is a running total to the end. Rows 7, 8 and 9 with 20, 30
    // and 10 characters give 11, then 42, then 63, each line adding one for its line feed.
    for (qsizetype row = lines.size() - 1; row >= first; --row) {
        const LineWords &line = lineWords(lines[row]);
        // The line feed before a line belongs to it, but for the transcript's first line.
        counted += line.characters + (row > 0 ? 1 : 0);
        said[row - first] = line.words.lines;
        charactersToEnd[row - first] = counted;
    }

    QList<BlindSpotSettling::Pending> held;
    QList<Suggestion> ready;
    for (qsizetype index = 0; index < m_pen.size(); ++index) {
        const BlindSpotSettling::Pending &entry = m_pen[index];
        // For a question anchored on the last line this equals `said.size()`, which gives an empty
        // tail and zero characters.
        const qsizetype from = anchors[index] + 1 - first;
        const qsizetype tailCharacters = from < said.size() ? charactersToEnd[from] : 0;
        QList<QSet<QString>> tail;
        for (qsizetype at = from; at < said.size(); ++at)
            tail += said[at];
        switch (BlindSpotSettling::judge(
            ReflectionCritics::significantWords(entry.suggestion.title), tail, tailCharacters)) {
        case BlindSpotSettling::Verdict::held:
            held.append(entry);
            break;
        case BlindSpotSettling::Verdict::ready:
            ready.append(entry.suggestion);
            break;
        case BlindSpotSettling::Verdict::settled:
            // A settled question never reaches the list, so the journal entry is what remains of
            // it.
            m_context.journal.record(u"settled"_s, entry.suggestion.title, entry.suggestion.kind.rawValue());
            qCInfo(Log::general, "blind-spot question settled by the room before publishing: %s",
                qUtf8Printable(
                    Log::privateValue(text::prefixCharacters(entry.suggestion.title, cardRoadLoggedTitleCharacters))));
            break;
        }
    }
    // Replaced before the ready cards are admitted, so a released question is no longer in the pen
    // when the list is published.
    m_pen = std::move(held);
    // Against the whole transcript text, read line by line from what is kept.
    if (!ready.isEmpty())
        admitNovel(ready.size(), SuggestionNovelty::novel(ready, transcriptWords()));
}

// The returned reference points into the hash and may dangle once an entry is added or the cache
// is pruned, so callers must finish with it before asking for another line.
const CardRoad::LineWords &CardRoad::lineWords(const TranscriptEntry &entry)
{
    // An unknown id gets a default entry. Its source of -1 marks it as not yet computed, which an
    // empty `said` could not do, since a line may have no text. An edited line or changed source
    // is recomputed the same way.
    LineWords &line = m_lineWords[entry.id()];
    if (line.source != int(entry.source().value) || line.said != entry.text()) {
        const QString text = cardRoadLineText(entry);
        line.said = entry.text();
        line.source = int(entry.source().value);
        line.characters = text::characterCount(text);
        line.words = SuggestionNovelty::transcriptWords(text);
    }
    return line;
}

SuggestionNovelty::TranscriptWords CardRoad::transcriptWords()
{
    // Pruning waits for a margin so that it does not run at every call: with 10 lines the limit is
    // 84 entries, and the 85th triggers it. Entries of present lines are moved over with their
    // words, so nothing is analysed again.
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    // Lines gone since (a new call, a clean-up) leave the cache when it has grown past them.
    if (m_lineWords.size() > 2 * lines.size() + 64) {
        QHash<QUuid, LineWords> kept;
        for (const TranscriptEntry &entry : lines)
            if (const auto found = m_lineWords.constFind(entry.id()); found != m_lineWords.cend())
                kept.insert(entry.id(), found.value());
        m_lineWords = std::move(kept);
    }
    SuggestionNovelty::TranscriptWords words;
    words.lines.reserve(lines.size());
    for (const TranscriptEntry &entry : lines) {
        const LineWords &line = lineWords(entry);
        words.lines += line.words.lines;
        words.questions += line.words.questions;
    }
    return words;
}

void CardRoad::admitSuggestions(const QList<Suggestion> &batch, const QString &producedFrom)
{
    admitNovel(batch.size(), SuggestionNovelty::novel(batch, producedFrom));
}

// Order matters: exact title keys are dropped first, then near duplicates, and only the survivors
// are appended, marked unseen and trimmed to the cap.
void CardRoad::admitNovel(qsizetype offered, const QList<Suggestion> &novel)
{
    if (novel.size() < offered)
        qCInfo(Log::general, "blind-spot restatements dropped=%lld kept=%lld", qlonglong(offered - novel.size()),
            qlonglong(novel.size()));

    // A reference to the published list itself, so it must not be read after the `publish` below.
    // Changes are made on the copy in `cards`.
    const QList<Suggestion> &listed = m_context.suggestions.value();
    QSet<QString> known;
    for (const Suggestion &card : listed)
        known.insert(suggestionTitleKey(card.title));
    for (const QString &title : m_context.dismissedSuggestionTitles())
        known.insert(suggestionTitleKey(title));
    QList<Suggestion> fresh;
    for (const Suggestion &card : novel) {
        const QString key = suggestionTitleKey(card.title);
        if (known.contains(key))
            continue;
        // Adding the key at once also catches repeats inside the batch: of two cards with the same
        // title key, the first is kept.
        known.insert(key);
        fresh.append(card);
    }
    const QList<Suggestion> accepted = SuggestionSuppression::filter(fresh, listed);
    if (accepted.size() < novel.size())
        qCInfo(Log::general, "blind-spot duplicates dropped=%lld kept=%lld", qlonglong(novel.size() - accepted.size()),
            qlonglong(accepted.size()));

    SignalSeenLedger ledger = m_context.signalLedger.value();
    QList<Suggestion> cards = listed;
    for (const Suggestion &card : accepted) {
        cards.append(card);
        ledger.unseen.insert(card.id);
    }
    // The trim is given the unseen ids with the new cards already among them, so the marks must be
    // added before this step.
    cards = SuggestionRetention::trimmed(cards, ledger.unseen, listCap);
    QSet<QUuid> onList;
    for (const Suggestion &card : std::as_const(cards))
        onList.insert(card.id);
    // Removes the marks of cards that were trimmed away; otherwise the ledger would count unseen
    // cards the user can no longer find in the list.
    ledger.unseen.intersect(onList);
    publish(m_context.suggestions, std::move(cards));
    publish(m_context.signalLedger, std::move(ledger));

    // A notification needs an accepted card, the setting switched on, a running recording and an
    // inactive app; a user already in the app is not interrupted.
    if (!accepted.isEmpty() && Config::blindSpotTextNotificationsEnabled(m_context.defaults) && m_context.isRecording()
        && !m_context.applicationIsActive())
        m_context.postNotification(accepted, m_context.meetingTitle.value());
}

// Any question among these cards goes through the settling pen like those of other producers,
// because the batch enters by `mergeSuggestions`.
void CardRoad::mergeLocalBlindSpots(const QString &transcript)
{
    const QStringList lines = SuggestionNovelty::comparableLines(transcript);
    const QList<Suggestion> cards
        = LocalBlindSpots::conflictingFigures(lines) + LocalBlindSpots::unansweredQuestions(lines);
    if (!cards.isEmpty())
        mergeSuggestions(cards, QString());
}

void CardRoad::markSuggestionsCovered(const QList<BrainstormService::CoveredItem> &items, const QDateTime &at)
{
    if (items.isEmpty())
        return;
    // Keyed by title, so if the scan reports the same title twice, the later evidence replaces the
    // earlier one.
    QHash<QString, std::optional<QString>> evidence;
    for (const BrainstormService::CoveredItem &item : items)
        evidence.insert(suggestionTitleKey(item.title), item.evidence);
    QList<Suggestion> cards = m_context.suggestions.value();
    QSet<QUuid> changed;
    for (Suggestion &card : cards) {
        // Keeps the first covering time and its evidence when later scans report the card again.
        if (card.coveredAt)
            continue;
        const auto found = evidence.constFind(suggestionTitleKey(card.title));
        if (found == evidence.cend())
            continue;
        card.coveredAt = at;
        // Missing and blank evidence are both stored as no evidence, so a present value always
        // holds text.
        const QString quote = found.value() ? text::trimmed(*found.value()) : QString();
        card.coveredEvidence = quote.isEmpty() ? std::nullopt : std::optional<QString>(quote);
        changed.insert(card.id);
    }
    if (changed.isEmpty())
        return;
    publish(m_context.suggestions, std::move(cards));
    SignalSeenLedger ledger = m_context.signalLedger.value();
    // A covered card no longer counts as unseen, even if the user never looked at it.
    ledger.unseen.subtract(changed);
    publish(m_context.signalLedger, std::move(ledger));
    qCInfo(Log::general, "blind-spot covered marked=%lld", qlonglong(changed.size()));
}

// An unknown id or an already covered card changes nothing and writes no journal entry, so a
// repeated click is harmless.
void CardRoad::markSuggestionCovered(const QUuid &id, const QDateTime &at)
{
    QList<Suggestion> cards = m_context.suggestions.value();
    const auto card
        = std::find_if(cards.begin(), cards.end(), [&](const Suggestion &listed) { return listed.id == id; });
    if (card == cards.end() || card->coveredAt)
        return;
    card->coveredAt = at;
    card->coveredEvidence = std::nullopt;
    // Copied because the iterator points into `cards`, which is moved away on the next line, while
    // the journal entry still needs the title and kind.
    const Suggestion covered = *card;
    publish(m_context.suggestions, std::move(cards));
    SignalSeenLedger ledger = m_context.signalLedger.value();
    // The ledger is published only if the card still had its unseen mark.
    if (ledger.unseen.remove(id))
        publish(m_context.signalLedger, std::move(ledger));
    m_context.journal.record(u"covered"_s, covered.title, covered.kind.rawValue());
}

// Does nothing while the account is unchanged, so it can be called repeatedly. A switch from one
// account to another changes the owner without purging; only going from an account to none purges.
void CardRoad::followJournalAccount()
{
    const std::optional<QString> account = m_context.journalAccount();
    const std::optional<QString> previous = m_context.journal.owner();
    if (account == previous)
        return;
    // The owner changes before the purge, so the journal no longer belongs to the account being
    // deleted. The purge relies on `previous`, saved before this call.
    m_context.journal.setOwner(account);
    // Signed out: what the account's cards became leaves the machine's journal with it.
    if (previous && !account)
        m_context.journal.purge(*previous);
}

} // namespace velmora::appstate
