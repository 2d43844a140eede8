#include "Dev/DevCallDiagnostics.h"

namespace velmora {

DevCallDiagnostics::DevCallDiagnostics(Recorder recorder)
    : m_recorder(std::move(recorder))
{ }

std::shared_ptr<DevCallDiagnostics> DevCallDiagnostics::shared()
{
    static const std::shared_ptr<DevCallDiagnostics> sink = std::make_shared<DevCallDiagnostics>();
    return sink;
}

void DevCallDiagnostics::appendLocked(const QString &event, const QVariantMap &fields)
{
    if (m_recorder)
        m_recorder(event, fields);
}

void DevCallDiagnostics::record(const QString &event, const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    appendLocked(event, fields);
}

void DevCallDiagnostics::begin(const QString &sessionID, const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    QVariantMap start = fields;
    start.insert(QStringLiteral("sessionID"), sessionID);
    appendLocked(QStringLiteral("call_started"), start);
}

void DevCallDiagnostics::endCall(const QVariantMap &fields)
{
    std::lock_guard guard(lock);
    appendLocked(QStringLiteral("call_ended"), fields);
}

} // namespace velmora
