/*
 * Builds two complete RecapView widgets from fixed sample inputs, one with every part of the recap
 * filled and one with almost nothing. Each scene only assembles its RecapInputs; sized() then
 * creates the view and gives it a common size. The caller owns the returned widget, which has no
 * parent and has not been shown.
 */
#include "Views/Recap/RecapScenes.h"

#include "Views/Recap/RecapView.h"

using namespace Qt::StringLiterals;

namespace velmora::RecapScenes {

namespace recap_scenes {

// Larger than the view's own minimum of 900 by 640 would need in width, and above its 560 minimum
// height, so resize() is not clamped.
constexpr QSize sceneSize { 1000, 640 };

// A constant end time keeps the meta line the same on every run.
QDateTime endedAt()
{
    return QDateTime(QDate(2026, 3, 2), QTime(15, 42));
}

std::unique_ptr<QWidget> sized(RecapInputs inputs)
{
    auto view = std::make_unique<RecapView>(std::move(inputs));
    view->resize(sceneSize);
    return view;
}

} // namespace recap_scenes

std::unique_ptr<QWidget> summaryCall()
{
    SummaryArtifact summary;
    summary.decisions = QList<SummaryArtifact::QuotedItem> {
        { u"Move the Northwind renewal to annual billing with a 6% discount."_s,
            u"If they sign the annual by the 20th, we give them six percent and stop the monthly invoices."_s,
            u"Priya"_s, u"00:12:04"_s },
        { u"Keep the pilot on the current pricing page until the review."_s, std::nullopt, std::nullopt,
            u"00:31:40"_s },
    };
    summary.tldr = {
        u"Northwind wants predictable costs more than the lowest price; annual billing with a modest discount "
        "answers both their finance lead and our churn concern."_s,
        u"Legal still has to approve the revised order form before anything goes out."_s,
    };
    // The last field takes true, false and no value in turn, so the rows do not all carry the same
    // state.
    summary.actions = QList<SummaryArtifact::Action> {
        { u"Send Northwind the revised annual order form"_s, u"Priya"_s, u"Mar 6"_s, true },
        { u"Ask legal to review the discount clause"_s, u"[OWNER?]"_s, u"[DUE?] (suggest: Friday)"_s, false },
        { u"Update the pilot forecast in the revenue sheet"_s, u"Sam"_s, u"[DUE?]"_s, std::nullopt },
    };
    // The callbacks do nothing, but being set is what makes the buttons appear.
    return recap_scenes::sized(RecapInputs {
        .title = u"Northwind renewal"_s,
        .duration = 2710,
        .endedAt = recap_scenes::endedAt(),
        .artifact = StructuredArtifact::summary(summary),
        .onFile = [](const RecapModel::Commitment &) {},
        .destinations = { { .id = u"linear"_s, .name = u"Linear"_s, .symbol = u"checklist"_s },
            { .id = u"notion"_s, .name = u"Notion"_s, .symbol = u"doc.text"_s } },
        .wholeFilePassRead = true,
        .audio = { .onDevice = true },
        .onExport = [] {},
        .onOpenTranscript = [] {},
    });
}

std::unique_ptr<QWidget> nothingToRecap()
{
    // With no artifact the body shows its hint, and with no destinations the right column offers
    // its button instead of a list.
    return recap_scenes::sized(RecapInputs {
        .duration = 40,
        .endedAt = recap_scenes::endedAt(),
        .audio = { .onDevice = true },
        .onOpenTranscript = [] {},
        .openSettings = [] {},
    });
}

} // namespace velmora::RecapScenes
