/*
 * Builds ready-made widgets that show the blind-spot cards, notes and status lines with invented
 * content. Each public function hands a filling callback to cardColumn(), which makes the host
 * widget, lays the items out from the top and returns the host to the caller. The times are fixed
 * rather than read from the clock, so the scenes do not change from one day to the next.
 */
#include "Views/BlindSpotCardScenes.h"

#include "DesignSystem/Metrics.h"
#include "Presentation/BlindSpotPanelPresentation.h"
#include "Views/BlindSpotCards.h"
#include "Views/BlindSpotStatusLabel.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::BlindSpotCardScenes {

namespace {

// The caller owns the returned host, and the host owns whatever the callback parents to it. The
// callback runs before this function returns, so it may capture the caller's locals by reference.
std::unique_ptr<QWidget> cardColumn(const std::function<void(QWidget *, QVBoxLayout *)> &fill, int height)
{
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::s);
    fill(host.get(), column);
    // The stretch takes the height left over, so the items keep their own heights at the top
    // instead of spreading out.
    column->addStretch(1);
    host->resize(360, height);
    return host;
}

OpportunityCitation sceneCitation(const QString &provider, const QString &excerpt, std::optional<QString> url)
{
    OpportunityCitation made;
    made.providerName = provider;
    made.excerpt = excerpt;
    // The date and time are taken as local, so the number of seconds depends on the machine's time
    // zone while the wall-clock time stays 09:12.
    made.retrievedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 12)).toSecsSinceEpoch();
    made.url = std::move(url);
    return made;
}

} // namespace

// The four cards are chosen to reach different branches of SuggestionCard::rebuild(): quote and
// Markdown detail, covered state, citations, and the claim with its test.
std::unique_ptr<QWidget> suggestionCards()
{
    // The detail mixes bold, italic and code marks to exercise the inline Markdown label.
    Suggestion question { .title = u"Who signs off on the pilot budget?"_s,
        .detail = u"Dana said the budget is **approved**, but not *by whom*; ask before `Friday`."_s,
        .kind = SuggestionKind::question,
        .evidence = u"The budget's fine, we've got that covered."_s };
    question.evidenceTimestamp = QDateTime(QDate(2026, 3, 4), QTime(10, 4, 31));
    question.analysisProfile = CallAnalysisProfile { .lens = CallAnalysisLens::risks };

    Suggestion risk { .title = u"The rollout date depends on the security review"_s,
        .detail = u"No one owns the review yet."_s,
        .kind = SuggestionKind::risk };
    risk.coveredAt = QDateTime(QDate(2026, 3, 4), QTime(10, 9));
    risk.coveredEvidence = u"Sam will book the review this week."_s;

    // Has no detail, so the card leaves that row out and goes on to its sources.
    Suggestion missing { .title = u"Last quarter's churn was not mentioned"_s, .kind = SuggestionKind::missingInfo };
    OpportunityCitation stale = sceneCitation(
        u"Looker"_s, u"Churn rose to 4.1% in Q4, up from 2.8%."_s, u"https://looker.example.com/dashboards/12"_s);
    stale.staleAge = 7200;
    stale.reportingWindow = u"Oct 1 – Dec 31, 2025"_s;
    missing.citations = QList { stale,
        sceneCitation(u"Notion"_s, u"Churn review postponed to April."_s, u"http://notion.example.com/page"_s) };

    // The claim, the test sentence and the cost of missing it are the material for the card's
    // tinted test block.
    Suggestion hunch { .title = u"They may be comparing us with another vendor"_s,
        .kind = SuggestionKind::hypothesis,
        .claim = u"A second vendor is in the running."_s,
        .cheapTest = u"Are you looking at other options for this?"_s,
        .costOfMissing = u"We price against nobody and lose on terms."_s };

    return cardColumn(
        [&](QWidget *host, QVBoxLayout *column) {
            // The handlers do nothing but are real callables: the card can call them on a press,
            // and a non-empty cover handler is what lets it offer the cover button. The flag after
            // them leaves the evidence on show.
            column->addWidget(new SuggestionCard(
                question, [] {}, [] {}, [] {}, false, host));
            column->addWidget(new SuggestionCard(
                risk, [] {}, [] {}, [] {}, false, host));
            column->addWidget(new SuggestionCard(
                missing, [] {}, [] {}, [] {}, false, host));
            column->addWidget(new SuggestionCard(
                hunch, [] {}, [] {}, [] {}, false, host));
        },
        760);
}

std::unique_ptr<QWidget> noteCards()
{
    return cardColumn(
        [](QWidget *host, QVBoxLayout *column) {
            column->addWidget(new RhetoricNoteCard(
                u"You answered a question about price with three minutes on features."_s, [] {}, host));
            column->addWidget(new FacilitationNoteCard(
                u"Priya has not spoken for ten minutes; ask for her view on the timeline."_s, [] {}, host));
        },
        220);
}

std::unique_ptr<QWidget> statusLines()
{
    const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 30));
    // Three minutes before the fixed present, 10:27 against 10:30, so the scan's age is the same
    // on every run.
    const QDateTime scanned = now.addSecs(-180);
    const BlindSpotPanelPresentation lines[] = {
        BlindSpotPanelPresentation::resolve(false, false, true, true, false, std::nullopt, std::nullopt, now),
        BlindSpotPanelPresentation::resolve(true, true, true, true, false, std::nullopt, std::nullopt, now),
        BlindSpotPanelPresentation::resolve(true, false, true, false, false, std::nullopt, std::nullopt, now),
        BlindSpotPanelPresentation::resolve(true, false, true, true, false, std::nullopt, std::nullopt, now),
        BlindSpotPanelPresentation::resolve(true, false, true, true, false, std::nullopt, scanned, now),
        BlindSpotPanelPresentation::resolve(
            true, false, true, true, false, u"Sign in to use blind-spot scans."_s, std::nullopt, now),
        BlindSpotPanelPresentation::resolve(
            true, false, true, true, true, std::nullopt, scanned, now, BlindSpotScanDelay::waiting),
        BlindSpotPanelPresentation::resolve(
            true, false, false, true, false, std::nullopt, scanned, now, BlindSpotScanDelay::closing),
        BlindSpotPanelPresentation::resolve(
            true, false, false, true, false, std::nullopt, scanned, now, BlindSpotScanDelay::dropped),
    };
    return cardColumn(
        [&](QWidget *host, QVBoxLayout *column) {
            // The title label is added only for states that have one, while the status label is
            // added for every state, so the column can hold more rows than the array has entries.
            for (const BlindSpotPanelPresentation &line : lines) {
                if (line.title)
                    column->addWidget(new ThemedLabel(*line.title, Typo::label, Theme::ink, host));
                auto *label = new BlindSpotStatusLabel(Typo::caption, Theme::inkTertiary, host);
                label->showStatus(line);
                column->addWidget(label);
            }
        },
        300);
}

} // namespace velmora::BlindSpotCardScenes
