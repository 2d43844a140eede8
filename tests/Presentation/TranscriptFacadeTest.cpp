#include "Presentation/TranscriptFacade.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Config/Config.h"
#include "FacadeTestFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/TranscriptModel.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

TranscriptEntry line(int second)
{
    return TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"line %1"_s.arg(second), start.addSecs(second));
}

// The transcript view and the restore write these; the only direct writes of this file.
struct Seed
{
    std::optional<QList<TranscriptEntry>> transcript;
    std::optional<QHash<QUuid, QString>> polished;
    std::optional<QString> quote;
    std::optional<bool> restored;
};

void seed(AppState &store, const Seed &values)
{
    if (values.transcript)
        appstate::StoreTestSeam::setTranscript(store, *values.transcript);
    if (values.polished)
        appstate::StoreTestSeam::set(store.polishedTranscript, *values.polished);
    if (values.quote)
        appstate::StoreTestSeam::set(store.selectedTranscriptQuote, *values.quote);
    if (values.restored)
        appstate::StoreTestSeam::set(store.isViewingRestoredSession, *values.restored);
}

using TranscriptFacadeTest = test::FacadeTest<TranscriptFacade>;

TEST_F(TranscriptFacadeTest, aRestoredCallIsAnnouncedOnceWithItsLinesAndTheRowsFollow)
{
    ASSERT_NE(facade.model(), nullptr);
    QSignalSpy restored(&facade, &TranscriptFacade::isRestoredCallChanged);
    QSignalSpy lines(&facade, &TranscriptFacade::lineCountChanged);
    int linesSeenWithRestore = -1;
    QObject::connect(
        &facade, &TranscriptFacade::isRestoredCallChanged, [&] { linesSeenWithRestore = facade.lineCount(); });

    const QList<TranscriptEntry> call { line(1), line(2), line(3) };
    seed(store,
        { .transcript = call,
            .polished = QHash<QUuid, QString> { { call[1].id(), u"Line two."_s } },
            .quote = u"line 2"_s,
            .restored = true });
    EXPECT_EQ(restored.count(), 0);
    turn();
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(lines.count(), 1);
    EXPECT_EQ(linesSeenWithRestore, 3);
    EXPECT_EQ(facade.polishedLineCount(), 1);
    EXPECT_EQ(facade.selectedQuote(), u"line 2"_s);
    EXPECT_EQ(facade.model()->rowCount(), 3);
    EXPECT_EQ(facade.model()->index(1).data(TranscriptModel::TextRole).toString(), u"Line two."_s);

    seed(store, { .transcript = QList<TranscriptEntry> {}, .quote = QString() });
    turn();
    EXPECT_EQ(facade.lineCount(), 0);
    EXPECT_TRUE(facade.selectedQuote().isEmpty());
}

TEST_F(TranscriptFacadeTest, theReadingScaleFollowsTheSettingAsStored)
{
    QSignalSpy scale(&facade, &TranscriptFacade::readingTextScaleChanged);
    const double before = facade.readingTextScale();
    const double wanted = before == 1.2 ? 1.1 : 1.2;
    UserDefaults::standard().setFloating(u"appearance.readingScale"_s, wanted);
    turn();
    EXPECT_EQ(scale.count(), 1);
    EXPECT_DOUBLE_EQ(facade.readingTextScale(), wanted);

    // A value out of range written by hand reads as every reader of the setting reads it.
    UserDefaults::standard().setFloating(u"appearance.readingScale"_s, 40.0);
    turn();
    EXPECT_EQ(facade.readingTextScale(), Config::readingTextScale());
    EXPECT_LT(facade.readingTextScale(), 40.0);
}

} // namespace
