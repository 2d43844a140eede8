/*
 * Puts an import coordinator into a chosen step by writing its fields directly, with invented
 * meetings and chats in place of an import that really ran. The review stage builds the plan, the
 * dispositions and the selection; the other two stages start from it and then replace the step and
 * add progress or an outcome. As the fields are set by hand, each stage emits the change signal
 * itself.
 */
#include "Presentation/HistoryImportSample.h"

#include "Integrations/HistoryImport/HistoryImportCoordinator.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

HistoryImportCandidate meeting(const QString &title, std::optional<QDateTime> startedAt, qsizetype lines,
    const QStringList &speakers, std::optional<double> seconds)
{
    HistoryImportCandidate candidate;
    // Ids are new on each call, so code that refers to a meeting must take its id from the stored
    // plan, as review() does.
    candidate.id = QUuid::createUuid();
    candidate.tool = u"file"_s;
    candidate.title = title;
    candidate.startedAt = startedAt;
    // Speakers take turns: 48 lines among four give each twelve. The lower bound of 1 keeps the
    // remainder from dividing by zero when there are no speakers; value() then yields an empty
    // name.
    for (qsizetype at = 0; at < lines; ++at)
        candidate.transcript.utterances.append(
            { speakers.value(at % std::max<qsizetype>(speakers.size(), 1)), u"Line"_s, double(at) });
    candidate.participants = speakers;
    candidate.durationSeconds = seconds;
    return candidate;
}

HistoryImportPlanner::Plan plan()
{
    // A fixed day keeps the dates the same whenever the gallery is opened. The last meeting has no
    // date, lines or length, to bring out the wording for those gaps.
    const QDateTime march(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);
    HistoryImportPlanner::Plan plan;
    plan.candidates = {
        meeting(u"Pricing sync"_s, march, 48, { u"Ann"_s, u"Bo"_s, u"Chen"_s, u"Dee"_s }, 1860),
        meeting(u"Board prep"_s, march.addDays(3), 112, { u"Ann"_s, u"Ravi"_s }, 2700),
        meeting(u"Weekly standup"_s, march.addDays(7), 30, { u"Bo"_s }, 900),
        meeting(u"Hiring debrief — notes"_s, std::nullopt, 0, {}, std::nullopt),
    };
    // The second conversation has no title, to show the untitled wording; each one is dated a day
    // before the previous.
    for (int at = 0; at < 203; ++at)
        plan.conversations.append(
            { u"c-"_s + QString::number(at), at == 1 ? QString() : u"Trip to Lisbon, part "_s + QString::number(at + 1),
                AIDialogImport::Source::chatGPT, march.addDays(-at), {} });
    for (int at = 0; at < 42; ++at)
        plan.skipped.append({ QUuid::createUuid(), u"Recording "_s + QString::number(at + 1) + u".m4a"_s,
            u"audio is not read: export its transcript instead"_s });
    return plan;
}

} // namespace

void HistoryImportSample::review(HistoryImportCoordinator &import)
{
    import.choose(HistoryImportSource::all().last());
    import.m_step = HistoryImportCoordinator::Step::review;
    import.m_plan = plan();
    // The indexes below rely on the order in plan(): 1 is the meeting that merges, 2 the one
    // imported before.
    const QList<HistoryImportCandidate> &candidates = import.m_plan->candidates;
    import.m_dispositions.insert(
        candidates.at(1).id, HistoryImportDisposition::mergesInto(QUuid::createUuid(), u"Board prep"_s));
    import.m_dispositions.insert(candidates.at(2).id, HistoryImportDisposition::alreadyImported(QUuid::createUuid()));
    // Leaves out the meeting imported before, so three meetings are selected. With the 203
    // conversations that makes the 206 shown as the total in importing().
    for (const HistoryImportCandidate &candidate : candidates)
        if (candidate.id != candidates.at(2).id)
            import.m_selectedCandidateIDs.insert(candidate.id);
    for (const AIDialogImport::Conversation &conversation : import.m_plan->conversations)
        import.m_selectedConversationIDs.insert(conversation.id);
    Q_EMIT import.changed();
}

void HistoryImportSample::importing(HistoryImportCoordinator &import)
{
    // This already emits changed() once with the review step, so listeners run twice per call.
    review(import);
    import.m_step = HistoryImportCoordinator::Step::importing;
    import.m_progress = { 2, 206, u"Board prep"_s };
    Q_EMIT import.changed();
}

void HistoryImportSample::done(HistoryImportCoordinator &import)
{
    review(import);
    import.m_step = HistoryImportCoordinator::Step::done;
    // The counts follow the review: two created and one merged make the three selected meetings,
    // and 203 chats and 42 skipped match plan().
    HistoryImportCoordinator::Outcome outcome;
    outcome.created = 2;
    outcome.merged = 1;
    outcome.chats = 203;
    outcome.skipped = 42;
    outcome.failed = 1;
    // Two ids for the two created calls; a filled list is also what lets offersUndo() hold.
    outcome.batch.createdSessionIDs = { QUuid::createUuid(), QUuid::createUuid() };
    import.m_outcome = outcome;
    Q_EMIT import.changed();
}

} // namespace velmora
