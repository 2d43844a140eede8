/*
 * Decides at a poll whether to ask for a meeting title, and screens titles against placeholders
 * and sensitive phrases. decision() combines shouldPropose() with the caller's Ledger and changes
 * nothing itself, so the limits take hold only if the caller updates the Ledger between polls.
 * isAcceptable() is a separate check that decision() does not run; a proposed title has to be
 * passed to it. attemptLogLine() words the outcome of an attempt for the channel that log()
 * returns.
 */
#include "MeetingTitleProposal.h"

#include "Platform/Text/UnicodeText.h"

#include <QHashFunctions>
#include <QLoggingCategory>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora::MeetingTitleProposal {

namespace {

Q_LOGGING_CATEGORY(lcTitle, "brindove.title")

constexpr qint64 minimumTranscriptCharacters = 400;
constexpr qint64 charactersAfterRefusal = 240;
constexpr int maximumRefusals = 2;
constexpr int maximumFailures = 3;

// Pay and employment, health, legal and immigration matters and family events stay out of a
// meeting's title. Stems match longer words.
const QStringList &sensitivePhrases()
{
    static const QStringList phrases = {
        u"salary"_s,
        u"severance"_s,
        u"layoff"_s,
        u"laid off"_s,
        u"termination"_s,
        u"performance improvement"_s,
        u"compensation review"_s,
        u"equity grant"_s,
        u"зарплат"_s,
        u"увольнен"_s,
        u"сокращен"_s,
        u"выходное пособие"_s,
        u"diagnosis"_s,
        u"diagnosed"_s,
        u"medical"_s,
        u"therapy"_s,
        u"psychiatr"_s,
        u"oncolog"_s,
        u"pregnan"_s,
        u"sick leave"_s,
        u"disability"_s,
        u"диагноз"_s,
        u"медицин"_s,
        u"терапи"_s,
        u"беремен"_s,
        u"больничн"_s,
        u"lawsuit"_s,
        u"litigation"_s,
        u"settlement"_s,
        u"nda breach"_s,
        u"harassment"_s,
        u"misconduct"_s,
        u"investigation"_s,
        u"visa"_s,
        u"deportation"_s,
        u"immigration"_s,
        u"судебн"_s,
        u"домогатель"_s,
        u"расследован"_s,
        u"депорт"_s,
        u"divorce"_s,
        u"custody"_s,
        u"funeral"_s,
        u"развод"_s,
        u"опек"_s,
        u"похорон"_s,
    };
    return phrases;
}

} // namespace

QString Outcome::name() const
{
    switch (value) {
    case proposed:
        return u"proposed"_s;
    case notReady:
        return u"notReady"_s;
    case failed:
        return u"failed"_s;
    case refused:
        return u"refused"_s;
    }
    return {};
}

size_t qHash(Outcome outcome, size_t seed) noexcept
{
    return ::qHash(int(outcome.value), seed);
}

bool shouldPropose(const QString &title, qint64 transcriptCharacters, bool isRecording)
{
    return isRecording && text::trimmed(title).isEmpty() && transcriptCharacters >= minimumTranscriptCharacters;
}

Decision decision(int poll, const Ledger &ledger, const QString &title, qint64 transcriptCharacters, bool isRecording)
{
    // These conditions end the matter whatever the ledger says, so they come before the ones that
    // merely wait.
    if (!isRecording || !text::trimmed(title).isEmpty() || poll > backstopPoll)
        return Decision::stop;
    // Recording and an empty title are settled above, so a false here means too little transcript.
    // More may come before a later poll, but not after the backstop.
    if (!shouldPropose(title, transcriptCharacters, isRecording))
        return poll == backstopPoll ? Decision::stop : Decision::wait;
    // The backstop passes over the refusal and failure limits and the character gap, but makes one
    // attempt at most.
    if (poll == backstopPoll)
        return ledger.backstopLooks == 0 ? Decision::propose : Decision::stop;
    // Both tests are strict: after 2 refusals another attempt is possible, after 3 it waits for
    // the backstop; for failures the turn comes at 4.
    if (ledger.refusals > maximumRefusals || ledger.failures > maximumFailures)
        return Decision::wait;
    if (ledger.neverRefused)
        return Decision::propose;
    // After a refusal at 812 characters, the next attempt needs 812 + 240 = 1052.
    if (transcriptCharacters >= ledger.charactersAtLastRefusal + charactersAfterRefusal)
        return Decision::propose;
    return Decision::wait;
}

bool isAcceptable(const QString &title)
{
    const QString trimmedTitle = text::trimmed(title);
    if (trimmedTitle.isEmpty())
        return false;
    const QString lower = text::lowercased(trimmedTitle);
    // Compared as a whole: "Team meeting" passes, "Meeting" does not.
    if (lower == u"calendar event"_s || lower == u"meeting"_s)
        return false;
    // A plain substring search in lower-cased text, so a phrase added to the list must be in lower
    // case. "oncolog" rejects both "Oncology" and "Oncologist call".
    for (const QString &phrase : sensitivePhrases()) {
        if (lower.contains(phrase))
            return false;
    }
    return true;
}

const QLoggingCategory &log()
{
    return lcTitle();
}

QString attemptLogLine(int poll, Outcome outcome, qint64 transcriptCharacters)
{
    return u"look %1%2: %3 at %4 transcript characters"_s.arg(QString::number(poll),
        poll == backstopPoll ? u" (backstop)"_s : QString(), outcome.name(), QString::number(transcriptCharacters));
}

} // namespace velmora::MeetingTitleProposal
