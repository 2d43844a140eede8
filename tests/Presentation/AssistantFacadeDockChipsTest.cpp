/*
 * Checks that the dock's chips are recomputed from the store's recording status and transcript,
 * and that several store changes in one turn lead to a single signal.
 */
#include "FacadeTestFixture.h"
#include "Presentation/AssistantFacade.h"

#include <QSignalSpy>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using AssistantFacadeDockChips = FacadeTest<AssistantFacade>;

// Reduces the chips to their ids in display order, so the comparisons cover order as well as
// content.
QStringList dockIDs(const AssistantFacade &facade)
{
    QStringList ids;
    for (const QuickPrompt &chip : facade.dockChips())
        ids << chip.id;
    return ids;
}

TEST_F(AssistantFacadeDockChips, theDockFollowsTheTranscriptAndTheRecordingOnce)
{
    EXPECT_EQ(dockIDs(facade), (QStringList { u"agenda"_s, u"whattoask"_s, u"brainstorm"_s }));
    QSignalSpy changed(&facade, &AssistantFacade::dockChipsChanged);

    // Two separate store changes precede one turn. Afterwards agenda and brainstorm have given way
    // to answer and summary, and whattoask has moved to the end.
    appstate::StoreTestSeam::setStatus(store, AppState::RecordingStatus::recording);
    appstate::StoreTestSeam::insertLine(store, 0,
        TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::system, u"Can we afford this?"_s, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(changed.count(), 0) << "nothing reaches the facade inside the store's turn";
    turn();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(dockIDs(facade), (QStringList { u"answer"_s, u"summary"_s, u"whattoask"_s }));
}

} // namespace

} // namespace VELMORA_UNITY_ID
