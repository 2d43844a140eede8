// The copy of the weekly digest offered by the tray panel.
#include "AppState.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "Dev/DevCallDiagnostics.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::copyWeeklyDigest(
    WeeklyDigest::Audience audience, const SessionStore *store, const std::function<void(const QString &text)> &write)
{
    const QList<SavedSessionSummary> calls = store ? store->listSummaries() : m_savedCalls->savedSessions().value();
    // The history's own filter: the owner's calls the deletion journal lets through, without the
    // ones deleted this run; nothing while the journal cannot be read.
    const QList<SavedSessionSummary> visible = m_savedCalls->authorized(calls, m_accountScope->historyOwnerID());
    const QString digest = WeeklyDigest::build(audience, visible, storeClockRef().now(), WeeklyDigest::weekSeconds);
    if (write)
        write(digest);
    digestCopyNotice = WeeklyDigest::title(audience) + u" copied — paste it wherever it belongs."_s;
    if (devCallDiagnostics) {
        const std::lock_guard lock(devCallDiagnostics->lock);
        devCallDiagnostics->appendLocked(u"weekly_digest_copied"_s,
            { { u"audience"_s, WeeklyDigest::rawValue(audience) },
                { u"chars"_s, QString::number(text::characterCount(digest)) } });
    }
}

} // namespace velmora
