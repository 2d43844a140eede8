#include "Presentation/AppTourState.h"
#include "Presentation/TourCalloutText.h"
#include "support/CapturedLog.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using AppTour::StopID;

constexpr auto tourCategory = "ai.kestrom.velmora.tour: ";

struct Seen
{
    bool active;
    int index;
    bool waiting;
    std::optional<StopID> stop;

    bool operator==(const Seen &) const = default;
};

Seen seen(const AppTourState &tour)
{
    return { tour.isActive(), tour.index(), tour.isWaitingForSetup(), tour.currentStop() };
}

void PrintTo(const Seen &s, std::ostream *out)
{
    *out << "active=" << s.active << " index=" << s.index << " waiting=" << s.waiting
         << " stop=" << (s.stop ? AppTour::rawValue(*s.stop).toStdString() : "none");
}

QStringList tourLines(const test::CapturedLog &log)
{
    QStringList lines;
    for (const QString &line : log.text().split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1StringView(tourCategory)))
            lines.append(line.mid(qsizetype(strlen(tourCategory))));
    }
    return lines;
}

TEST(AppTourState, transitionsSetTheirFieldsAndLogTheirLines)
{
    // Each row starts from a tour at stop 3 of a running tour with a wait, or from rest.
    const auto running = [](AppTourState &tour) {
        tour.waitForSetup();
        tour.start();
        tour.next(10);
        tour.next(10);
        tour.show(StopID::notes);
    };
    const auto atRest = [](AppTourState &) {};
    const struct
    {
        const char *what;
        std::function<void(AppTourState &)> from;
        std::function<void(AppTourState &)> act;
        Seen after;
        QStringList lines;
    } cases[] = {
        { "start from rest", atRest, [](AppTourState &t) { t.start(); }, { true, 0, false, std::nullopt },
            { u"tour start"_s } },
        { "start again from a running stop", running, [](AppTourState &t) { t.start(); },
            { true, 0, false, std::nullopt }, { u"tour start"_s } },
        { "wait from rest", atRest, [](AppTourState &t) { t.waitForSetup(); }, { false, 0, true, std::nullopt },
            { u"tour waits for setup"_s } },
        { "wait twice logs twice", atRest,
            [](AppTourState &t) {
                t.waitForSetup();
                t.waitForSetup();
            },
            { false, 0, true, std::nullopt }, { u"tour waits for setup"_s, u"tour waits for setup"_s } },
        { "wait while active changes nothing", running, [](AppTourState &t) { t.waitForSetup(); },
            { true, 2, false, StopID::notes }, {} },
        { "next moves on", running, [](AppTourState &t) { t.next(10); }, { true, 3, false, StopID::notes }, {} },
        { "next at 8 of 10 moves to 9", running,
            [](AppTourState &t) {
                t.setIndex(8);
                t.next(10);
            },
            { true, 9, false, StopID::notes }, {} },
        { "next at 9 of 10 finishes", running,
            [](AppTourState &t) {
                t.setIndex(9);
                t.next(10);
            },
            { false, 0, false, std::nullopt }, { u"tour finish (was active: true)"_s } },
        { "next of 1 finishes", atRest,
            [](AppTourState &t) {
                t.start();
                t.next(1);
            },
            { false, 0, false, std::nullopt }, { u"tour start"_s, u"tour finish (was active: true)"_s } },
        { "finish keeps a wait", atRest,
            [](AppTourState &t) {
                t.waitForSetup();
                t.finish();
            },
            { false, 0, true, std::nullopt }, { u"tour waits for setup"_s, u"tour finish (was active: false)"_s } },
        { "finish of an inactive tour still logs and resets", atRest,
            [](AppTourState &t) {
                t.setIndex(4);
                t.show(StopID::chat);
                t.finish();
            },
            { false, 0, false, std::nullopt }, { u"tour finish (was active: false)"_s } },
        { "show sets the stop", running, [](AppTourState &t) { t.show(StopID::summary); },
            { true, 2, false, StopID::summary }, {} },
        { "back lowers the index", running, [](AppTourState &t) { t.back(); }, { true, 1, false, StopID::notes }, {} },
        { "back never goes below 0", running,
            [](AppTourState &t) {
                t.back();
                t.back();
                t.back();
            },
            { true, 0, false, StopID::notes }, {} },
        // The overlay's clamp with no visible stop asks for count - 1 = -1.
        { "a clamp to -1 holds at 0", running, [](AppTourState &t) { t.setIndex(-1); },
            { true, 0, false, StopID::notes }, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppTourState tour;
        c.from(tour);
        test::CapturedLog log;
        test::CapturedLog::clear();
        c.act(tour);
        EXPECT_EQ(seen(tour), c.after);
        EXPECT_EQ(tourLines(log), c.lines);
    }
}

TEST(AppTourState, announcesEveryChangeOnceAndNothingElse)
{
    AppTourState tour;
    QSignalSpy changes(&tour, &AppTourState::changed);
    tour.show(StopID::goal);
    tour.show(StopID::goal);
    EXPECT_EQ(changes.count(), 1) << "the same stop again is no change";
    tour.start();
    EXPECT_EQ(changes.count(), 2);
    tour.waitForSetup();
    EXPECT_EQ(changes.count(), 2) << "no wait while active";
    tour.back();
    tour.setIndex(0);
    EXPECT_EQ(changes.count(), 2) << "already at the first stop";
    tour.next(3);
    EXPECT_EQ(changes.count(), 3);
    tour.finish();
    tour.finish();
    EXPECT_EQ(changes.count(), 4) << "a second finish changes nothing";
    tour.waitForSetup();
    tour.waitForSetup();
    EXPECT_EQ(changes.count(), 5);
}

TEST(TourCalloutText, countsStopsAndOffersBackNextAndDoneByPosition)
{
    const struct
    {
        int index;
        int count;
        QString counter;
        QString primary;
        bool back;
        bool hint;
    } cases[] = {
        { 0, 10, u"1 of 10"_s, u"Next"_s, false, false },
        { 2, 10, u"3 of 10"_s, u"Next"_s, true, false },
        { 9, 10, u"10 of 10"_s, u"Done"_s, true, true },
        { 0, 1, u"1 of 1"_s, u"Done"_s, false, true },
        { 6, 7, u"7 of 7"_s, u"Done"_s, true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counter.toStdString());
        EXPECT_EQ(TourCalloutText::counter(c.index, c.count), c.counter);
        EXPECT_EQ(TourCalloutText::primaryTitle(c.index, c.count), c.primary);
        EXPECT_EQ(TourCalloutText::showsBack(c.index), c.back);
        EXPECT_EQ(TourCalloutText::isLast(c.index, c.count), c.hint);
        EXPECT_EQ(TourCalloutText::hint(c.index, c.count),
            c.hint ? std::optional(u"Reopen any time from Help ▸ Show Me Around."_s) : std::nullopt);
    }
    EXPECT_EQ(TourCalloutText::accessibilityLabel(2, 10, u"A call, the way Brindove hears it"_s),
        u"Tour, stop 3 of 10: A call, the way Brindove hears it"_s);
    EXPECT_EQ(TourCalloutText::heading(), u"Show me around"_s);
    EXPECT_EQ(TourCalloutText::skipTitle(), u"Skip"_s);
    EXPECT_EQ(TourCalloutText::skipAccessibilityLabel(), u"Skip the tour"_s);
    EXPECT_EQ(TourCalloutText::backTitle(), u"Back"_s);
}

TEST(TourCalloutText, theSpeechModelNoteShowsOnlyAtTheGoalWhileTheModelDownloads)
{
    const QString note = u"The speech model is still downloading — you can start now; the transcript begins when it "
                         u"lands. Nothing here needs to wait for it."_s;
    EXPECT_EQ(TourCalloutText::note(StopID::goal, true), note);
    EXPECT_EQ(TourCalloutText::note(StopID::goal, false), std::nullopt);
    EXPECT_EQ(TourCalloutText::note(StopID::start, true), std::nullopt);
    EXPECT_EQ(TourCalloutText::note(StopID::prompts, true), std::nullopt);
}

} // namespace VELMORA_UNITY_ID
