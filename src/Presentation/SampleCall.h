#pragma once

#include "Models/UpcomingMeeting.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

namespace velmora {

class Presentation;

// A store of its own holding a made-up call at one stage, and the facades over it: what the
// screenshots render the main views with. Nothing of it is saved or sent.
class SampleCall final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleCall)

public:
    // Then: a silent call the idle guard noticed or paused, on a session that expired or was
    // missing at launch; a call's answers (one rewritten, one rated with a note, one of a
    // fixed-structure prompt) under a failure that can be retried; the live answer of such a call
    // being rewritten; a call whose assistant is answering with a new question already waiting;
    // a saved call opened again, nothing asked about it yet; a finished answer with its offers and
    // last result, and the same answer with a write staged for review, of fields or of one entry
    // per item; a stopped call no engine could transcribe, waiting for its words with its audio
    // kept.
    // `buildIdle` is `idle` with only what this build itself configures: no decision ledger of
    // the samples' own, so the window shows what a default build shows.
    enum class Stage {
        idle,
        buildIdle,
        recording,
        afterCall,
        silentCall,
        silencePaused,
        answers,
        answerRewriting,
        answerStreaming,
        answerCut,
        restoredCall,
        answerActions,
        stagedFieldWrite,
        stagedItemWrite,
        answerExport,
        spreadsheetConfirm,
        awaitingWords
    };

    // What the decisions footer shows: the ledger not loaded yet, read with nothing filed, not
    // reachable, or two filed decisions and one kept on this machine (listed, or folded away).
    enum class LedgerSample { notLoaded, nothingFiled, unreachable, filed, filedFolded };

    explicit SampleCall(Stage stage, QObject *parent = nullptr);
    ~SampleCall() override;

    Presentation &presentation() const;
    // Puts the footer's ledger in that state; call it once the footer's own read has ended (the
    // sample has no account, so that read finds the user signed out).
    void setLedgerSample(LedgerSample sample);

    // The run-prompt dock over the recording stage: automatic scans running toward the call's
    // goal with a connected app to research and earlier calls to attach; waiting for a goal
    // (the call has neither goal nor title); or paused for this call.
    enum class DockState { scanning, waitingForGoal, paused };
    void showDock(DockState state);
    // A connector account with the whole built-in catalogue, Slack, Gmail, Google Analytics and a
    // custom server: connected with tools and a verified read, connecting, failed after an earlier
    // sign-in, and not connected.
    void showConnectedApps();
    // Linear connected with its create tool, answering each task as its title says: created,
    // refused, answered after the connection changed, or still running.
    void showTrackerFiling();
    // Whether the sample's connector account is active: a press under an inactive one is refused.
    void setConnectorAccountReady(bool ready);
    // The scanning dock's call, filed under the current account, so that its earlier calls are
    // the ones the copilot's past-calls tab offers.
    void showPastCalls();
    // No call running after a relaunch: three untitled saved calls of the account, the first
    // added as context for the next question.
    void showUntitledPastCalls();
    // The meeting-notes picker's listing: three recent meetings, a listing still out, one that
    // failed, or one that found nothing.
    enum class MeetingListingSample { listed, loading, failed, empty };
    void showMeetingListing(MeetingListingSample sample);
    // The home screen's account bar: signed in as `email`; a recording that failed.
    void signIn(const QString &email);
    // Signed in to a sample account, as the memory server's owner check reads it; signed out
    // again when the sample goes.
    void signInForMemoryServer();
    void failRecording(const QString &message);
    // The recording setup before a first call: the microphone granted and the other side's audio
    // asked for but missing; or, `complete`, both granted and the responsibility affirmed.
    void showSetup(bool complete);
    // A first run on a machine with no network: nothing granted or affirmed yet, and the speech
    // model's download failed, as the store reports it.
    void showOfflineFirstRun();
    // The speech model's first download under way on the on-device route, as the store reports
    // it; what it has come to is the download monitor's.
    void showModelPreparing();
    // A live call of the current account with three saved calls of its own on disk, to browse.
    void showBrowsableCalls();

    // The ask composer's attachments over the recording stage: the images (name and encoded
    // picture) for the next question and a folder attached to the call.
    void showComposerAttachments(const QList<std::pair<QString, QByteArray>> &images);
    // The home screen's day: the next call with its attendees, three more today (one set aside),
    // context files and folders beyond what it lists, three open commitments and saved calls.
    void showHome();
    // Two prompts of the user's own beside the built-in ones, titles with "&" as people write them.
    void addCustomPrompts();
    // The call's context as the context screen lists it: a local brief, a Google sheet and a
    // connected app's read, a folder whose scan left files out, notes, two saved sets, and a
    // glossary with terms proposed from the documents waiting for review.
    void showContext();
    // Four chats of the current owner in the sample's chat archive, and a chat export of three
    // conversations waiting for the user to pick one.
    void showConversationChoices();

    // Calendar preparation over the idle stage: the sheet's meetings (one prepared, one picked)
    // with the calendar connected, the sheet without the calendar and with a typed name, and the
    // offer of a prepared meeting that is starting, that moved or that left the calendar.
    enum class PrepSample { calendar, noCalendar, offerReady, offerMoved, offerMissing };
    void showPreparation(PrepSample sample);
    // The meetings the sample's calendar holds, from tomorrow on.
    static QList<UpcomingMeeting> preparationMeetings();
    // The home screen's focus: an error, a meeting under way with its brief, one starting soon,
    // a meeting loaded into the call and two meetings hidden.
    void showFocus();
    // The call's agenda from its calendar event, the first two topics ticked off.
    void showAgenda();
    // The fact check: its claims after a web pass that consulted six pages (one without an
    // address); the first two of them only, so the consulted pages show under them; a check under
    // way; and a check that failed.
    enum class FactCheckSample { results, webSources, running, failed };
    void showFactCheck(FactCheckSample sample);
    // The copilot block over the recording stage: a goal the copilot proposed, a detected
    // podcast, Socratic mode on, a model with a large context window, a switch to the cloud engine
    // under way and a synced calendar event.
    void showCopilotBlock();
    // The heads-ups tab of the recording stage: a card of every kind (the first and last unseen, one covered)
    // with a rhetoric and a facilitation note and claims to review; or six cards with the first
    // unseen at the fourth, under a failed scan, so that earlier ones fold; or nothing raised yet
    // while the watch listens.
    enum class HeadsUpsSample { everyKind, folded, listening };
    void showHeadsUps(HeadsUpsSample sample);
    // The edit sheet's decision: a filed one with every field, or one without statement or
    // rationale whose status is none of the picker's; being edited, saving, or refused for want
    // of a sign-in.
    enum class LedgerEditSample { filled, empty, saving, signedOut };
    void showLedgerEdit(LedgerEditSample sample);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
