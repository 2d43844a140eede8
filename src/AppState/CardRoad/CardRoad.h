#pragma once

#include "AI/BrainstormService.h"
#include "AppState/StoreArea.h"
#include "Models/AI/BlindSpotSettling.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/AI/SuggestionNovelty.h"
#include "Models/Suggestion.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora {

class BlindSpotDismissalJournal;
class TranscriptEntry;
class TranscriptLines;
class UserDefaults;

namespace appstate {

class StoreTestSeam;

// What the card road reaches of the rest of the store.
struct CardRoadContext
{
    // The blind-spot notification setting.
    UserDefaults &defaults;
    // The card list and its unseen marks, which the road, covering and dismissal write.
    StoreProperty<QList<Suggestion>> &suggestions;
    StoreProperty<SignalSeenLedger> &signalLedger;
    // The admitted lines, whose ids anchor the pen.
    const TranscriptLines &transcript;
    // For the notification.
    const StoreProperty<QString> &meetingTitle;
    BlindSpotDismissalJournal &journal;
    // The live transcript as one text, one "[source] text" line per admitted line.
    std::function<QString()> transcriptText;
    // The lower-cased titles the user dismissed this call.
    std::function<QSet<QString>()> dismissedSuggestionTitles;
    // The recording status is exactly `recording`.
    std::function<bool()> isRecording;
    // A window of the app is the active one.
    std::function<bool()> applicationIsActive;
    std::function<void(const QList<Suggestion> &cards, const QString &meetingTitle)> postNotification;
    // The signed-in account whose journal events are written to; none when signed out.
    std::function<std::optional<QString>()> journalAccount;
};

// The one road of blind-spot cards into the list the user sees. Every producer (the scans, the
// on-device rules, the agenda watch) merges its batch here; questions wait in a settling pen that
// each admitted transcript line advances, the rest is filtered (restatements, known and dismissed
// titles, near duplicates), appended, capped at 12 and announced. Covering closes cards in place.
// Everything runs on the main thread without suspending; the area has no tasks.
class CardRoad final : public StoreArea
{
public:
    static constexpr int listCap = 12;

    explicit CardRoad(CardRoadContext context);
    ~CardRoad();

    // `producedFrom` is the transcript the batch was read from, for the restatement check; empty
    // switches that check off.
    void mergeSuggestions(const QList<Suggestion> &batch, const QString &producedFrom);
    // The batch of the call's last scan, read once the call has ended: no line will come to move
    // the pen, so its questions are admitted at once, each checked against the whole call as a
    // released question is, after the rest of the batch.
    void mergeClosingScan(const QList<Suggestion> &batch, const QString &producedFrom);
    // Re-examines the held questions against the transcript; the line admission calls it.
    void flushBlindSpotPen();
    // The on-device cards of `transcript`, merged without the restatement check.
    void mergeLocalBlindSpots(const QString &transcript);
    // Cards the scan reports covered, matched by title key; already covered ones stay as they are.
    void markSuggestionsCovered(const QList<BrainstormService::CoveredItem> &items, const QDateTime &at);
    // The user marks one card covered.
    void markSuggestionCovered(const QUuid &id, const QDateTime &at);

    const QList<BlindSpotSettling::Pending> &pen() const { return m_pen; }
    // A new call, a new analysis profile, a new opportunity selection or a cleared grounded
    // state: the held questions are discarded, unjournaled.
    void clearPen() { m_pen.clear(); }

    // The journal follows the signed-in account; a sign-out deletes the account's journal.
    void followJournalAccount();

private:
    friend class StoreTestSeam;

    void admitSuggestions(const QList<Suggestion> &batch, const QString &producedFrom);
    // The second half of admission, after the restatement check kept `novel` of `offered` cards.
    void admitNovel(qsizetype offered, const QList<Suggestion> &novel);

    // One transcript line as the rules read it, kept while its text stays the same: a flush
    // then reads only the lines after the oldest anchor, and a release's restatement check
    // reads no line twice over a long call.
    struct LineWords
    {
        QString said; // the entry's text and source, compared without building the line
        int source = -1;
        qsizetype characters = 0;
        SuggestionNovelty::TranscriptWords words;
    };
    const LineWords &lineWords(const TranscriptEntry &entry);
    SuggestionNovelty::TranscriptWords transcriptWords();

    CardRoadContext m_context;
    QList<BlindSpotSettling::Pending> m_pen;
    QHash<QUuid, LineWords> m_lineWords;
};

} // namespace appstate
} // namespace velmora
