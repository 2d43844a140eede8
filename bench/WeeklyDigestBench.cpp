// The weekly digest over a thousand listed calls (half a year, about forty in the week, each with
// a four-paragraph live digest and a follow-up of three action items) against the bare history
// filter of the same list that the copy runs first: the owner's calls the deletion journal lets
// through, without the ones deleted this run. Goal: filter and team digest within 1.5 times the
// filter alone.
#include "Models/AI/WeeklyDigest.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"account:bench"_s;
const QDateTime now(QDate(2026, 6, 30), QTime(12, 0), Qt::UTC);

struct Listing
{
    QList<SavedSessionSummary> calls;
    QSet<QUuid> deleted;
};

const Listing &listing()
{
    static const Listing list = [] {
        Listing built;
        for (int i = 0; i < 1000; ++i) {
            SavedSession session;
            session.id = QUuid::createUuid();
            session.title = u"Weekly sync with team %1"_s.arg(i % 40);
            session.startedAt = now.addSecs(-qint64(i) * 4 * 3600);
            session.ownerAccountID = i % 10 == 9 ? u"account:other"_s : owner;
            session.digest = u"We agreed to ship the pricing page by Friday.\n\nLaunch slips to May.\n\n"
                             u"Lunch moves to Thursday.\n\nThe contract renewal with Acme is worth $40k."_s;
            SavedFollowUp followUp;
            for (int k = 0; k < 3; ++k) {
                SavedActionItem item;
                item.title = k == 0 ? u"Send the rollout plan to team %1"_s.arg(i % 40)
                                    : u"Draft item %1 of call %2"_s.arg(k).arg(i);
                item.owner = k % 2 ? std::optional<QString>(u"Dana"_s) : std::nullopt;
                item.due = u"Friday"_s;
                followUp.actionItems.append(item);
            }
            session.followUp = followUp;
            built.calls.append(SavedSessionSummary::of(session));
            if (i % 50 == 7)
                built.deleted.insert(session.id);
        }
        return built;
    }();
    return list;
}

// As the store's history filter: the journal sees each call's id and place in the list.
QList<SavedSessionSummary> filtered(const Listing &list, UserDefaults defaults)
{
    struct Candidate
    {
        QUuid id;
        qsizetype at = 0;
    };
    QList<Candidate> candidates;
    candidates.reserve(list.calls.size());
    for (qsizetype at = 0; at < list.calls.size(); ++at)
        candidates.append({ list.calls.at(at).session.id, at });
    const QList<Candidate> visible = MeetingDeletionOutbox::authorizedSessions(
        candidates, owner, defaults, [&list](const QList<Candidate> &all, const QString &ownerID) {
            QList<Candidate> owned;
            for (const Candidate &candidate : all)
                if (list.calls.at(candidate.at).session.ownerAccountID == ownerID)
                    owned.append(candidate);
            return owned;
        });
    QList<SavedSessionSummary> listed;
    listed.reserve(visible.size());
    for (const Candidate &candidate : visible)
        if (!list.deleted.contains(candidate.id))
            listed.append(list.calls.at(candidate.at));
    return listed;
}

void BM_BareFilter(benchmark::State &state)
{
    const Listing &list = listing();
    const UserDefaults defaults = UserDefaults::inMemory();
    for (auto _ : state)
        benchmark::DoNotOptimize(filtered(list, defaults));
}
BENCHMARK(BM_BareFilter)->Unit(benchmark::kMicrosecond);

void BM_WeeklyDigest(benchmark::State &state)
{
    const Listing &list = listing();
    const UserDefaults defaults = UserDefaults::inMemory();
    const auto audience = WeeklyDigest::Audience(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            WeeklyDigest::build(audience, filtered(list, defaults), now, WeeklyDigest::weekSeconds));
}
BENCHMARK(BM_WeeklyDigest)->Arg(0)->Arg(1)->Arg(2)->ArgNames({ "audience" })->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The deletion journal of a fresh data folder, with one pending deletion in it.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication app(argc, argv);
    MeetingDeletionOutbox::enqueueLocalDeletion(
        { listing().calls.at(3).session.id }, owner, false, UserDefaults::inMemory());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
