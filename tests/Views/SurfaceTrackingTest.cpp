// The views counted as usage surfaces report each time they come on screen.
#include "AppState/AppState.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Presentation/Presentation.h"
#include "Views/AIStudioView.h"
#include "Views/TranscriptView.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

TEST(SurfaceTracking, theTranscriptAndTheAIStudioReportEveryAppearanceAndNothingWhileHidden)
{
    test::TempHome home;
    QList<AnalyticsEvent> events;
    AppStateDependencies dependencies;
    // The list is declared before the store, so the reference held by this callback stays valid
    // until the store is gone.
    dependencies.analytics = [&events](const AnalyticsEvent &event) { events.append(event); };
    AppState store { std::move(dependencies) };
    Presentation presentation { store };
    // Both views exist before either is shown, so the zero expected for the second also proves
    // that showing the first reported nothing in its name.
    const std::pair<AnalyticsEvent::Surface, std::unique_ptr<QWidget>> views[] = {
        { AnalyticsEvent::Surface::transcript, std::make_unique<TranscriptView>(presentation) },
        { AnalyticsEvent::Surface::aiStudio, std::make_unique<AIStudioView>(presentation, [] {}) },
    };
    for (const auto &[surface, view] : views) {
        const auto openings
            = [&] { return std::count(events.begin(), events.end(), AnalyticsEvent::surfaceOpened(surface)); };
        // Lets show() and hide() deliver their events without putting a window on the screen.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        EXPECT_EQ(openings(), 0);
        view->show();
        view->hide();
        // Turned after the hide, so that a report queued by hiding would be caught by the count of
        // one.
        QCoreApplication::processEvents();
        EXPECT_EQ(openings(), 1) << int(surface);
        view->show();
        EXPECT_EQ(openings(), 2) << "a second appearance counts again";
    }
    // Two appearances of two views make four. All events are counted here, so a stray one of
    // another kind fails too.
    EXPECT_EQ(events.size(), 2 * std::size(views)) << "no other event";
}

} // namespace

} // namespace VELMORA_UNITY_ID
