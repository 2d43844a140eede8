/*
 * Checks the recap of a finished call, from single sections up to the sheet that follows a live
 * store. A RecapInputs value goes into the view, which fills the header, a left column chosen by
 * the kind of artefact, and a right column with destinations and provenance. Callbacks in the
 * inputs decide which buttons are offered. Setting new inputs keeps columns whose content is
 * unchanged and replaces the others, and the replaced widgets go away through deferred deletion.
 * Most widgets are examined without being shown, so the tests ask for isHidden() and not for
 * visibility.
 */
#include "Views/Recap/RecapView.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/PostCallFacade.h"
#include "Views/Recap/RecapSection.h"
#include "Views/Recap/RecapSections.h"
#include "Views/Recap/RecapSheet.h"
#include "Views/ThemedWidgets.h"

#include <QScrollArea>
#include <QTest>

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Commitment = RecapModel::Commitment;

namespace {

// Lists what a reader or screen reader gets, preferring the accessible name where a label has one.
// A label counts as shown unless it was hidden itself, which also works in a view that is not on
// screen.
QStringList texts(const QWidget &root)
{
    QStringList shown;
    for (const ThemedLabel *label : root.findChildren<ThemedLabel *>())
        if (!label->isHidden())
            shown.append(label->accessibleName().isEmpty() ? label->text() : label->accessibleName());
    return shown;
}

// The text follows from the id, so id 2 reads "Task 2".
Commitment commitment(int id, Commitment::Owner whose, Commitment::Due when, Commitment::Filed filed)
{
    return { .id = id, .what = u"Task %1"_s.arg(id), .whose = whose, .when = when, .filed = filed };
}

// Gives null when there is no such label, so a missing name crashes callers that use the result
// directly.
ThemedLabel *labelNamed(const QWidget &root, const QString &name)
{
    return root.findChild<ThemedLabel *>(name);
}

// Holds one decision, one summary line and one action, enough to make all three sections of the
// left column appear.
SummaryArtifact fullSummary()
{
    SummaryArtifact summary;
    summary.decisions = QList<SummaryArtifact::QuotedItem> { { u"Ship Friday"_s, u"We ship."_s, u"Dana"_s, {} } };
    summary.tldr = { u"We talked."_s };
    summary.actions = QList<SummaryArtifact::Action> { { u"Send deck"_s } };
    return summary;
}

} // namespace

TEST(RecapSections, emptyListsDrawNothingNotEvenATitle)
{
    // Checks both that the view is hidden and that it built no section, so neither a title nor an
    // empty gap is left.
    const RecapDecided decided({});
    const RecapSummary summary({});
    const RecapCommitments commitments({}, nullptr);
    for (const QWidget *view : std::initializer_list<const QWidget *> { &decided, &summary, &commitments }) {
        EXPECT_TRUE(view->isHidden()) << view->objectName().toStdString();
        EXPECT_EQ(view->findChild<RecapSection *>(), nullptr) << view->objectName().toStdString();
    }
}

TEST(RecapSections, decisionCardsShowTheQuoteOrSayThereIsNone)
{
    // One decision with a quote and its source, and one with neither. The number in a card's
    // object name is the decision's id.
    const RecapDecided decided({
        { 0, u"Ship Friday"_s, u"We ship."_s, u"Dana, 12:04"_s },
        { 1, u"Keep the price"_s, std::nullopt, std::nullopt },
    });
    ASSERT_NE(decided.section(), nullptr);
    EXPECT_EQ(decided.section()->titleLabel()->shownText(), u"DECIDED"_s);
    EXPECT_EQ(decided.section()->countLabel()->text(), u"2"_s);
    EXPECT_TRUE(decided.section()->noteLabel()->isHidden());
    // The quotation marks are added by the card; the text passed in has none.
    EXPECT_EQ(texts(*decided.findChild<QWidget *>(u"recap.decision.0"_s)),
        QStringList({ u"Ship Friday"_s, u"“We ship.”"_s, u"Dana, 12:04"_s }));
    EXPECT_EQ(texts(*decided.findChild<QWidget *>(u"recap.decision.1"_s)),
        QStringList({ u"Keep the price"_s, u"No quote was attached to this one."_s }));
}

TEST(RecapSections, commitmentsCountAllAndWarnOfTheUnfiled)
{
    using Owner = Commitment::Owner;
    using Due = Commitment::Due;
    using Filed = Commitment::Filed;
    // The rows mix owners, dates and filing states. One is tracked and two are not filed, so the
    // count says 3 and the note says 2.
    const QList<Commitment> rows {
        commitment(0, Owner::unassigned(), Due::suggested(u"Friday"_s), Filed::notFiled),
        commitment(1, Owner::person(u"Dana"_s), Due::unset(), Filed::tracked),
        commitment(2, Owner::person(u"Sam"_s), Due::stated(u"May 3"_s), Filed::notFiled),
    };
    const RecapCommitments plain(rows, nullptr);
    ASSERT_NE(plain.section(), nullptr);
    EXPECT_EQ(plain.section()->countLabel()->text(), u"3"_s);
    EXPECT_EQ(plain.section()->noteLabel()->text(), u"2 with nowhere to live yet"_s);
    EXPECT_TRUE(plain.findChildren<StyledButton *>().isEmpty()) << "without a file action no row has a button";
    EXPECT_EQ(plain.findChildren<ThemedLabel *>(u"recap.commitment.notFiled"_s).size(), 2);

    const QWidget *first = plain.findChild<QWidget *>(u"recap.commitment.0"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(labelNamed(*first, u"recap.commitment.whose"_s)->text(), u"Unassigned"_s);
    EXPECT_EQ(labelNamed(*first, u"recap.commitment.whose"_s)->color(), Theme::amber);
    // A suggested date is set apart from a stated one by its wording, italics and colour, so that
    // a guess is not read as agreed.
    const ThemedLabel *when = labelNamed(*first, u"recap.commitment.when"_s);
    EXPECT_EQ(when->text(), u"suggested Friday"_s);
    EXPECT_TRUE(when->font().italic());
    EXPECT_EQ(when->color(), Theme::inkMeta);
    const QWidget *second = plain.findChild<QWidget *>(u"recap.commitment.1"_s);
    EXPECT_EQ(labelNamed(*second, u"recap.commitment.when"_s)->text(), u"No date"_s);
    EXPECT_FALSE(labelNamed(*second, u"recap.commitment.when"_s)->font().italic());
    EXPECT_NE(second->findChild<QWidget *>(u"recap.commitment.filed"_s), nullptr);

    QList<int> filed;
    // The callback writes to the list above, which therefore has to outlive the widget.
    const RecapCommitments offering(rows, [&filed](const Commitment &row) { filed.append(row.id); });
    const QList<StyledButton *> buttons = offering.findChildren<StyledButton *>(u"recap.commitment.file"_s);
    ASSERT_EQ(buttons.size(), 2) << "the tracked row shows Filed instead";
    // The buttons belong to rows 0 and 2, so the last one must report id 2. An index among the
    // buttons would give 1.
    QTest::mouseClick(buttons.last(), Qt::LeftButton);
    EXPECT_EQ(filed, QList<int> { 2 });

    // With nothing left to file, the note is hidden and does not say zero.
    const RecapCommitments allTracked({ commitment(0, Owner::unassigned(), Due::unset(), Filed::tracked) }, nullptr);
    EXPECT_TRUE(allTracked.section()->noteLabel()->isHidden());
}

TEST(RecapView, theLeftColumnFollowsTheArtefactsCase)
{
    // Without an artefact the view shows a section saying so, with a hint about how the recap
    // fills in.
    const RecapView none(RecapInputs {});
    const RecapSection *empty = none.findChild<RecapSection *>(u"recap.empty"_s);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->titleLabel()->shownText(), u"NOTHING TO RECAP YET"_s);
    EXPECT_TRUE(
        labelNamed(none, u"recap.empty.hint"_s)->text().endsWith(u" and the recap fills in from the answer."_s));

    TasksArtifact tasks;
    // Tasks carry no decisions or summary, so those two sections are not created at all. This
    // differs from the blank summary below, where they exist but stay hidden.
    tasks.items = { { .task = u"Call vendor"_s } };
    const RecapView fromTasks(RecapInputs { .artifact = StructuredArtifact::tasks(tasks) });
    const QWidget *body = fromTasks.findChild<RecapBody *>();
    EXPECT_EQ(fromTasks.findChild<RecapSection *>(u"recap.empty"_s), nullptr);
    EXPECT_EQ(body->findChild<RecapDecided *>(), nullptr);
    EXPECT_EQ(body->findChild<RecapSummary *>(), nullptr);
    EXPECT_FALSE(body->findChild<RecapCommitments *>()->isHidden());

    // An artefact with empty lists still counts as present: the body is there, and each of its
    // sections hides itself.
    const RecapView blank(RecapInputs { .artifact = StructuredArtifact::summary({}) });
    EXPECT_EQ(blank.findChild<RecapSection *>(u"recap.empty"_s), nullptr) << "a present artefact is never 'nothing'";
    for (const QWidget *section : blank.findChild<RecapBody *>()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(section->isHidden()) << section->objectName().toStdString();

    const RecapView full(RecapInputs { .artifact = StructuredArtifact::summary(fullSummary()) });
    const QWidget *fullBody = full.findChild<RecapBody *>();
    EXPECT_FALSE(fullBody->findChild<RecapDecided *>()->isHidden());
    EXPECT_FALSE(fullBody->findChild<RecapSummary *>()->isHidden());
    EXPECT_FALSE(fullBody->findChild<RecapCommitments *>()->isHidden());
}

TEST(RecapView, headerOffersOnlyTheActionsItIsGiven)
{
    const QDateTime ended(QDate(2026, 3, 2), QTime(9, 7));
    int transcripts = 0;
    // The duration is in seconds: 5400 is 90 minutes, shown as "1 hr 30 min". The title is passed
    // here and left out of the second set of inputs.
    RecapView view(RecapInputs { .title = u"Sync"_s, .duration = 5400, .endedAt = ended });
    EXPECT_EQ(labelNamed(view, u"recap.meta"_s)->text(), u"Sync · 1 hr 30 min · ended 09:07"_s);
    EXPECT_TRUE(view.findChild<StyledButton *>(u"recap.transcript"_s)->isHidden());
    EXPECT_TRUE(view.findChild<StyledButton *>(u"recap.export"_s)->isHidden());

    // New inputs replace the old ones whole. The title is missing now, so it leaves the line, and
    // the two callbacks bring out their buttons.
    view.setInputs(RecapInputs {
        .duration = 5400, .endedAt = ended, .onExport = [] {}, .onOpenTranscript = [&transcripts] { ++transcripts; } });
    EXPECT_EQ(labelNamed(view, u"recap.meta"_s)->text(), u"1 hr 30 min · ended 09:07"_s);
    StyledButton *transcript = view.findChild<StyledButton *>(u"recap.transcript"_s);
    EXPECT_FALSE(transcript->isHidden());
    EXPECT_FALSE(view.findChild<StyledButton *>(u"recap.export"_s)->isHidden());
    QTest::mouseClick(transcript, Qt::LeftButton);
    EXPECT_EQ(transcripts, 1);
}

TEST(RecapView, aTickingClockKeepsTheColumnsAndTheirScroll)
{
    RecapView view(RecapInputs { .duration = 60, .artifact = StructuredArtifact::summary(fullSummary()) });
    // These addresses are compared after the update. The same widgets mean that the columns were
    // not rebuilt, which would have lost the scroll position.
    const RecapBody *body = view.findChild<RecapBody *>();
    const RecapDestinations *destinations = view.findChild<RecapDestinations *>();
    // The artefact is built again with equal content, so the view has to compare values to see
    // that the duration alone has changed.
    view.setInputs(RecapInputs { .duration = 120, .artifact = StructuredArtifact::summary(fullSummary()) });
    EXPECT_EQ(view.findChild<RecapBody *>(), body);
    EXPECT_EQ(view.findChild<RecapDestinations *>(), destinations);
    EXPECT_EQ(labelNamed(view, u"recap.meta"_s)->text().left(5), u"2 min"_s);

    view.setInputs(RecapInputs { .duration = 120 });
    // Widgets passed to deleteLater() stay in the object tree until this event is delivered, and
    // processEvents() does not promise to do that here. Until then a replaced body could still be
    // counted below, and the pointer taken above must not be used after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(view.findChild<RecapSection *>(u"recap.empty"_s), nullptr);
    EXPECT_EQ(view.findChildren<RecapBody *>().size(), 1);
}

TEST(RecapView, theRightColumnOffersToConnectAndStatesWhereWordsWent)
{
    int settingsOpened = 0;
    // No destinations are given, which is what brings up the offer to connect an app.
    RecapView view(RecapInputs { .audio = { .onDevice = true }, .openSettings = [&] { ++settingsOpened; } });
    EXPECT_EQ(labelNamed(view, u"recap.destinations.none"_s)->text(), u"No app is connected that can take it yet."_s);
    StyledButton *connect = view.findChild<StyledButton *>(u"recap.destinations.connect"_s);
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);

    // Looks the section up at each call, because new inputs may have replaced it. The icons come
    // in the order of the section's lines.
    const auto provenanceIcons = [&view] {
        QStringList icons;
        for (const SymbolView *symbol :
            view.findChild<RecapSection *>(u"recap.provenance"_s)->findChildren<SymbolView *>())
            icons.append(symbol->symbol());
        return icons;
    };
    EXPECT_EQ(provenanceIcons(), QStringList { u"laptopcomputer"_s });
    // While the whole-file pass is unset, as above, it has no line. Once set, either value adds
    // one in front: a seal when it was read, a clock when it was not.
    for (const auto &[read, first] : { std::pair { true, u"checkmark.seal"_s }, std::pair { false, u"clock"_s } }) {
        view.setInputs(RecapInputs { .destinations = { { .id = u"linear"_s, .name = u"Linear"_s } },
            .wholeFilePassRead = read,
            .audio = { .onDevice = true } });
        // Clears away replaced widgets, so the lookups find the new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(provenanceIcons(), QStringList({ first, u"laptopcomputer"_s }));
    }
    EXPECT_EQ(view.findChild<StyledButton *>(u"recap.destinations.connect"_s), nullptr);
    EXPECT_NE(view.findChild<QWidget *>(u"recap.destination.linear"_s), nullptr);
}

TEST(RecapView, neverSmallerThanItsMinimumWithAFixedRightColumn)
{
    RecapView view(RecapInputs { .artifact = StructuredArtifact::summary(fullSummary()) });
    // Asks for less than the minimum on purpose; the size after showing must have been raised to
    // at least 900 by 560.
    view.resize(400, 300);
    // Must be set before show(), so that the layout runs without a window appearing.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_GE(view.width(), 900);
    EXPECT_GE(view.height(), 560);
    // The first size is the minimum itself and the second leaves 500 pixels to spare, none of
    // which may go to the right column.
    for (const QSize size : { QSize(900, 560), QSize(1400, 900) }) {
        view.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(view.findChild<RecapDestinations *>()->width(), RecapDestinations::columnWidth);
    }
}

TEST(RecapSheet, followsTheCallWhileShownAndClosesForTheTranscript)
{
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    PostCallFacade postCall(store);
    QWidget window;
    // The window owns the sheet. Being declared last, it is destroyed first and takes the sheet
    // with it while the facade and store still exist.
    auto *sheet = new RecapSheet(postCall, &window);
    // Unlike exec(), open() returns at once, so the test can go on to change the store while the
    // sheet is up.
    sheet->open();
    const ThemedLabel *meta = sheet->findChild<ThemedLabel *>(u"recap.meta"_s);
    // The end time depends on the clock, so just the start of the line is compared.
    EXPECT_TRUE(meta->text().startsWith(u"under a minute · ended "_s)) << meta->text().toStdString();
    EXPECT_TRUE(sheet->findChild<StyledButton *>(u"recap.export"_s)->isHidden()) << "the shell passes no export";

    appstate::StoreTestSeam::setMeetingTitle(store, u"Pricing sync"_s);
    TasksArtifact tasks;
    tasks.items = { { .task = u"Call vendor"_s } };
    appstate::StoreTestSeam::setStructuredArtifact(store, StructuredArtifact::tasks(tasks));
    // Both store changes are delivered together here. The label found earlier is read again
    // afterwards, so the header must update it in place.
    QCoreApplication::processEvents();
    EXPECT_TRUE(meta->text().startsWith(u"Pricing sync · "_s)) << meta->text().toStdString();
    EXPECT_NE(sheet->findChild<QWidget *>(u"recap.commitment.0"_s), nullptr);
    EXPECT_EQ(sheet->findChild<StyledButton *>(u"recap.commitment.file"_s), nullptr) << "the shell files nothing";

    // The sheet adds this action itself, and using it closes the sheet as accepted, which sets it
    // apart from dismissing the recap.
    QTest::mouseClick(sheet->findChild<StyledButton *>(u"recap.transcript"_s), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

} // namespace VELMORA_UNITY_ID
