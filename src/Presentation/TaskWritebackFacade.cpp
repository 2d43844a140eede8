/*
 * Files the tasks of an artifact into a connected tracker and keeps a filing state for each task,
 * keyed by its index in the list. findTargets() has to run before file(), because a task is filed
 * only to a selected server that is among the found targets. Filing runs as a task in the given
 * scope, and its outcome passes through publication(), which turns an answer, a failure or a
 * changed connection into the state that views are told about.
 */
#include "TaskWritebackFacade.h"

#include "MCP/MCPConnectionManager.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;

namespace TaskWritebackRules {

QString ownerLine(const std::optional<QString> &owner)
{
    // The placeholder counts wherever it stands, so "Ana [OWNER?]" is shown as unassigned too.
    if (!owner || owner->isEmpty() || owner->contains(u"[OWNER?]"_s))
        return u"Unassigned"_s;
    return u"Owner: "_s + *owner;
}

QString answerStatus(const QString &answer)
{
    const QString trimmed = text::trimmed(answer);
    // A blank answer still counts as success; a 200-character one is cut to its first 160.
    return trimmed.isEmpty() ? u"Created."_s : text::prefixCharacters(trimmed, 160);
}

QString noTrackerText()
{
    return u"Connect Linear, Jira, or Asana in Settings → Connected Apps to file tasks. Each task is created only "
           u"when you tap File."_s;
}

QString unconfirmedText()
{
    return u"The tracker connection changed while this task was being filed, so it may have been created. Check the "
           u"tracker before filing it again."_s;
}

TaskFileState publication(const std::optional<QString> &answer, const QString &failure,
    const std::optional<MCPConnectionLease> &lease, const MCPConnectionManager &manager)
{
    // Checked before the answer, because a changed connection leaves both success and failure in
    // doubt. Without a lease there is nothing to compare and the answer decides.
    if (lease && !manager.isCurrent(*lease, true, true))
        return { TaskFileState::Kind::unconfirmed, unconfirmedText() };
    if (!answer)
        return { TaskFileState::Kind::failed, failure };
    return { TaskFileState::Kind::done, answerStatus(*answer) };
}

} // namespace TaskWritebackRules

TaskWritebackFacade::TaskWritebackFacade(
    MCPConnectionManager *manager, TaskScope &requests, QList<TasksArtifact::Item> tasks, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_requests(requests)
    , m_tasks(std::move(tasks))
{ }

TaskWritebackFacade::~TaskWritebackFacade() = default;

void TaskWritebackFacade::setSelectedServerID(const QString &serverID)
{
    m_selected = serverID;
}

void TaskWritebackFacade::findTargets()
{
    QList<Target> targets;
    if (m_manager)
        for (const MCPServerDescriptor &server : m_manager->writebackTargets())
            targets.append({ server.id, server.name });
    m_targets = targets;
    // Only a missing selection is filled in. An earlier choice stays even if it is no longer
    // listed, and file() then refuses it.
    if (!m_selected && !m_targets.isEmpty())
        m_selected = m_targets.first().id;
    Q_EMIT targetsChanged();
}

void TaskWritebackFacade::setState(int index, TaskFileState state)
{
    if (m_states.value(index) == state)
        return;
    // Stored before the signal, so a slot that reads the state sees the new one.
    m_states.insert(index, std::move(state));
    Q_EMIT stateChanged(index);
}

void TaskWritebackFacade::file(int index)
{
    if (index < 0 || index >= m_tasks.size() || !m_selected || !m_manager)
        return;
    // Failed and unconfirmed tasks pass this check and can be filed again.
    if (state(index).kind == TaskFileState::Kind::filing || state(index).kind == TaskFileState::Kind::done)
        return;
    const QList<MCPServerDescriptor> listed = m_manager->servers();
    const bool targeted = std::any_of(
        m_targets.cbegin(), m_targets.cend(), [&](const Target &target) { return target.id == *m_selected; });
    const auto server = std::find_if(listed.cbegin(), listed.cend(),
        [&](const MCPServerDescriptor &candidate) { return candidate.id == *m_selected; });
    if (!targeted || server == listed.cend())
        return;
    // A tracker that dropped since the sheet opened is connected again when the task is filed.
    std::optional<MCPConnectionLease> lease;
    if (m_manager->isConnected(server->id)) {
        try {
            lease = m_manager->captureConnectionLease(*server, true);
        } catch (const Error &error) {
            setState(index, { TaskFileState::Kind::failed, error.userMessage() });
            return;
        }
    }
    // Set before spawning, so a second call for the same task returns early.
    setState(index, { TaskFileState::Kind::filing, {} });
    m_requests.spawn([self = QPointer<TaskWritebackFacade>(this), manager = m_manager, item = m_tasks.at(index),
                         server = *server, lease, index](TaskContext context) -> QCoro::Task<void> {
        std::optional<QString> answer;
        QString failure;
        try {
            answer = co_await manager->createTrackerItem(context, item, server, QJsonObject(), std::nullopt, lease);
        } catch (const CancellationError &) {
            // Passed on so that a cancelled request is not recorded as a tracker failure.
            throw;
        } catch (const Error &error) {
            failure = error.userMessage();
        }
        // The facade may have been destroyed during the await; the QPointer is then null and
        // nothing is published.
        if (self && manager)
            self->setState(index, TaskWritebackRules::publication(answer, failure, lease, *manager));
    });
}

} // namespace velmora

#include "moc_TaskWritebackFacade.cpp"
