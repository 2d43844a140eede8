/*
 * Builds the weekly digest from the saved calls, hands the text to the caller's writer, then
 * publishes a notice and logs the event. Data runs one way, from list through visibility filter to
 * builder, and nothing is kept between calls.
 */
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"

#include "Dev/DevCallDiagnostics.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/SessionStore.h"
#include "Platform/Text/UnicodeText.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

WeeklyDigestCopy::WeeklyDigestCopy(WeeklyDigestCopyContext context)
    : m_context(std::move(context))
{ }

void WeeklyDigestCopy::copy(
    WeeklyDigest::Audience audience, const SessionStore *store, const std::function<void(const QString &text)> &write)
{
    // A null store falls back to the calls already listed; both sources pass through the same
    // filter below.
    const QList<SavedSessionSummary> calls = store ? store->listSummaries() : m_context.listedCalls();
    // The history's own filter: the owner's calls the deletion journal lets through, without the
    // ones deleted this run; nothing while the journal cannot be read.
    const QList<SavedSessionSummary> visible = m_context.visibleCalls(calls);
    const QString digest = WeeklyDigest::build(audience, visible, m_context.now(), WeeklyDigest::weekSeconds);
    if (write)
        write(digest);
    publish(m_context.notice,
        std::optional<QString>(WeeklyDigest::title(audience) + u" copied — paste it wherever it belongs."_s));
    if (const std::shared_ptr<DevCallDiagnostics> diagnostics = m_context.diagnostics()) {
        // The lock is held around the append and released before the shared pointer, which keeps
        // the diagnostics alive until then. The event carries the audience and the character
        // count, not the digest text.
        const std::lock_guard lock(diagnostics->lock);
        diagnostics->appendLocked(u"weekly_digest_copied"_s,
            { { u"audience"_s, WeeklyDigest::rawValue(audience) },
                { u"chars"_s, QString::number(text::characterCount(digest)) } });
    }
}

} // namespace velmora::appstate
