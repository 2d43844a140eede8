/*
 * Drives the live agenda widget against a real store and facade, with no mocks between them. The
 * agenda goes in through the store's test seam, pumped events carry it to the section, and a mouse
 * click travels the other way into the store. Each check of the widget after a store change
 * therefore follows a call to settle().
 */
#include "Views/Live/AgendaSection.h"

#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Presentation/AgendaFacade.h"
#include "Presentation/Presentation.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

class AgendaSectionTest : public testing::Test
{
protected:
    AgendaSectionTest()
    {
        auto *layout = new QVBoxLayout(&host);
        section = new AgendaSection(presentation.agenda(), &host);
        layout->addWidget(section);
        layout->addStretch();
        host.resize(420, 300);
        host.show();
        settle();
    }
    static void settle()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }

    // Declaration order matters: the host is destroyed before the presentation and the store, and
    // it deletes the section, its child, while both still exist.
    test::TempHome home;
    AppState store { AppStateDependencies {} };
    Presentation presentation { store };
    QWidget host;
    AgendaSection *section = nullptr;
};

TEST_F(AgendaSectionTest, aClickAnywhereOnARowTicksItOffAndTheRowsKeepTheirPlace)
{
    EXPECT_FALSE(section->isVisible()) << "a call without an agenda shows no trace of it";
    appstate::StoreTestSeam::setCallAgenda(
        store, CallAgenda { { { 0, u"Intro"_s, false }, { 1, u"Pricing"_s, false }, { 2, u"Next steps"_s, false } } });
    settle();
    ASSERT_TRUE(section->isVisible());
    const QList<AgendaRow *> rows = section->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(section->accessibleName(), u"Agenda, 0 of 3 covered"_s);
    EXPECT_EQ(rows[0]->accessibleDescription(), u"current topic"_s);

    // The blank space right of a short topic is the row too.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(rows[0]->width() - 4, rows[0]->height() / 2));
    // Read before settle(): the click must reach the store synchronously, not on a later event
    // turn.
    EXPECT_TRUE(store.assistant().callAgenda.value().items[0].done);
    settle();
    // Compares pointers, so a tick has to update the existing row widgets in place and in order;
    // rebuilt rows would fail here.
    EXPECT_EQ(section->rows(), rows);
    EXPECT_EQ(rows[0]->accessibleDescription(), u"covered"_s);
    EXPECT_EQ(rows[0]->toolTip(), u"Mark as not covered yet"_s);
    EXPECT_EQ(rows[1]->accessibleDescription(), u"current topic"_s);
    EXPECT_EQ(section->accessibleName(), u"Agenda, 1 of 3 covered"_s);

    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), rows[2]->mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(rows[2], &enter);
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(rows[2]->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.85);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(rows[2], &leave);
    // The same effect object is read again, so leaving must restore its opacity rather than
    // replace the effect.
    EXPECT_DOUBLE_EQ(dim->opacity(), 1.0);

    appstate::StoreTestSeam::setCallAgenda(store, CallAgenda {});
    settle();
    EXPECT_FALSE(section->isVisible());
}

} // namespace
} // namespace VELMORA_UNITY_ID
