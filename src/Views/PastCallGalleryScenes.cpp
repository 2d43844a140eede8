/*
 * Builds two widget trees over made-up calls, one with the outcome of a saved call and one with a
 * column of account bars in different states. Each function fills its host, sizes it from the
 * finished layout and hands ownership to the caller. The outcome scene needs its sample only while
 * the view is being built. The footers work on live sample calls, so their host owns those calls
 * and controls which of the two is destroyed first.
 */
#include "Views/PastCallGalleryScenes.h"

#include "DesignSystem/Metrics.h"
#include "Models/Persistence/SavedSession.h"
#include "Presentation/PastCallOutcome.h"
#include "Presentation/SampleCall.h"
#include "Views/PastCallOutcome.h"
#include "Views/SidebarFooter.h"
#include "Views/ThemedWidgets.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace pastCallGalleryDetail {

// Fills a session with fixed texts but fresh ids and times counted back from now, so two runs show
// the same wording under different dates.
SavedSession sampleOutcomeCall()
{
    const QDateTime start = QDateTime::currentDateTime().addDays(-2);
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = u"Pricing review with Acme"_s;
    call.startedAt = start;
    // One entry every 3 minutes from 0 to 42 gives 15 entries, the last one 42 minutes after the
    // start. The questions further down, at 25 and 38 minutes, fall inside that span.
    for (int minute = 0; minute <= 42; minute += 3)
        call.entries.append(TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, u"Line"_s, start.addSecs(qint64(minute) * 60)));
    call.transcriptionEngine = TranscriptionEngine::deepgram;
    // The second decision leaves out two optional fields that the first one fills, so the sample
    // holds both shapes.
    call.decisions = QList<SavedDecision> {
        { u"d1"_s, u"Keep the annual price"_s, u"Monthly goes up by **two dollars** in June."_s, u"agreed"_s,
            start.toUTC().toString(Qt::ISODate), false, true },
        { u"d2"_s, u"Pilot the team tier with Acme"_s, std::nullopt, u"proposed"_s, std::nullopt, true, true },
    };
    call.followUp = SavedFollowUp { .actionItems
        = {
            { u"Send the revised price sheet"_s, u"Anna"_s, u"Friday"_s, u"Include the *annual* column."_s },
            { u"Book the pilot kickoff"_s, std::nullopt, u"next week"_s },
        } };
    call.suggestions = QList<Suggestion> {
        { .title = u"Nobody owns the migration"_s,
            .detail = u"Ask who moves the existing seats."_s,
            .kind = SuggestionKind::risk,
            .evidence = u"we'll sort the seats out later"_s },
    };
    call.openQuestions = QStringList { u"Does the pilot include support?"_s, u"When does legal sign off?"_s };
    FactClaim claim;
    claim.text = u"Churn halved after the last price change"_s;
    claim.status = FactClaim::Status::needsContext;
    claim.explanation = u"No source was given for the figure."_s;
    call.factClaims = QList<FactClaim> { claim };
    call.contextNotes = u"Acme wants a decision before their budget meeting."_s;
    call.facilitationNote = u"Two people did most of the talking."_s;
    call.contextFiles = QList<ImportedContextFile> {
        { .id = QUuid::createUuid(),
            .name = u"Price sheet 2025.pdf"_s,
            .text = u"Annual 120 Monthly 12 Team 480 seats included"_s },
    };
    AIExchange first;
    first.id = QUuid::createUuid();
    first.prompt = u"What did we decide about pricing?"_s;
    first.answer = u"The **annual** price stays; monthly rises by two dollars from June. See `price-sheet`."_s;
    first.at = start.addSecs(25 * 60);
    AIExchange second;
    second.id = QUuid::createUuid();
    second.prompt = u"Summarise the objections Acme raised about the team tier and the seat migration"_s;
    second.answer = u"Seat migration and support hours."_s;
    second.at = start.addSecs(38 * 60);
    call.aiHistory = QList<AIExchange> { first, second };
    return call;
}

// Footers over calls of their own; the footers go before their calls.
class FooterHost final : public QWidget
{
public:
    FooterHost() { setAutoFillBackground(true); }
    // Members are destroyed after this body but before QWidget deletes its children. Deleting the
    // child widgets here makes the footers go while the calls in m_calls still exist.
    ~FooterHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    SampleCall &add(SampleCall::Stage stage)
    {
        // Each call has its own heap allocation, so the returned reference and the presentation
        // given to a footer stay valid when the vector grows and moves its pointers.
        m_calls.push_back(std::make_unique<SampleCall>(stage));
        return *m_calls.back();
    }

private:
    std::vector<std::unique_ptr<SampleCall>> m_calls;
};

} // namespace pastCallGalleryDetail

using namespace pastCallGalleryDetail;

// The local session ends with this function, which works because the view builds its rows in its
// constructor and has no member that refers to the session.
std::unique_ptr<QWidget> pastCallOutcomeScene()
{
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    const SavedSession call = sampleOutcomeCall();
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::xs);
    column->addWidget(new ThemedLabel(call.displayTitle(), Typo::title, Theme::ink, host.get()));
    column->addWidget(new ThemedLabel(
        PastCallOutcome::metaLine(call).value_or(QString()), Typo::caption, Theme::inkMeta, host.get()));
    column->addSpacing(Space::l);
    auto *outcome = new PastCallOutcomeView(call, host.get());
    column->addWidget(outcome);
    column->addStretch(1);
    // The first question folded open on its answer.
    if (auto *asked = outcome->findChild<PastCallAskedRow *>())
        asked->setOpen(true);
    // Measured after the row was opened, so the height includes the answer. The text wraps, so the
    // height is asked for at the same 560 pixels that the host gets.
    host->resize(560, column->totalHeightForWidth(560));
    return host;
}

std::unique_ptr<QWidget> homeFooterScene()
{
    auto host = std::make_unique<FooterHost>();
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::s);
    // Adds a caption and below it a footer on the given call. The call has to come from the host,
    // since the footer goes on using its presentation after this function returns.
    const auto row = [&](const QString &caption, SampleCall &call) {
        column->addWidget(new ThemedLabel(caption, Typo::caption, Theme::inkTertiary, host.get()));
        auto *footer = new SidebarFooter(call.presentation(), host.get());
        // The samples have no account backend; the bar shows its account control anyway.
        footer->setAccountAvailable(true);
        column->addWidget(footer);
    };
    row(u"Idle, signed out"_s, host->add(SampleCall::Stage::idle));
    row(u"Paused, signed out"_s, host->add(SampleCall::Stage::silencePaused));
    // Kept as a reference so that the sign-in happens before the footer is built on it; the
    // failing call below is prepared in the same way.
    SampleCall &signedIn = host->add(SampleCall::Stage::idle);
    signedIn.signIn(u"anna@example.com"_s);
    row(u"Idle, signed in"_s, signedIn);
    SampleCall &failed = host->add(SampleCall::Stage::idle);
    failed.signIn(u"anna@example.com"_s);
    failed.failRecording(u"The microphone went away."_s);
    row(u"Needs attention, signed in"_s, failed);
    // Delivers pending events first, so that the size hint read next reflects updates the footers
    // had queued.
    QCoreApplication::processEvents();
    host->resize(420, column->sizeHint().height());
    return host;
}

} // namespace velmora
