#include "Transcription/LocalModelRefusals.h"

#include "Config/LocalWhisperModel.h"
#include "Config/Log.h"
#include "Platform/ModelHubClient.h"

using namespace Qt::StringLiterals;

namespace velmora {

LocalModelRefusal::LocalModelRefusal(const QString &model)
    : Error(u"The model hub this computer reaches doesn't offer the %1 on-device model."_s.arg(
        LocalWhisperModel::titleOf(model)))
    , m_model(model)
{ }

LocalModelRefusals &LocalModelRefusals::shared()
{
    static LocalModelRefusals refusals;
    return refusals;
}

void LocalModelRefusals::throwIfRefused(const QString &model) const
{
    if (isRefused(model))
        throw LocalModelRefusal(LocalWhisperModel::canonicalID(model));
}

std::exception_ptr LocalModelRefusals::noted(const QString &model, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ModelHubError &error) {
        if (!error.isRefusal())
            return failure;
        // The hub's own words (the file, the status) stay in the log.
        qCWarning(Log::transcribe,
            "the model hub refused the on-device model \"%s\"; not asked again until the user "
            "acts: %s",
            qUtf8Printable(model), qUtf8Printable(error.message()));
        const QString id = LocalWhisperModel::canonicalID(model);
        {
            std::lock_guard lock(m_lock);
            m_refused.insert(id);
        }
        return std::make_exception_ptr(LocalModelRefusal(id));
    } catch (...) {
        return failure;
    }
}

bool LocalModelRefusals::isRefused(const QString &model) const
{
    std::lock_guard lock(m_lock);
    return m_refused.contains(LocalWhisperModel::canonicalID(model));
}

bool LocalModelRefusals::anotherModelMayAnswer(const QString &model) const
{
    const QString current = LocalWhisperModel::canonicalID(model);
    std::lock_guard lock(m_lock);
    for (const LocalWhisperModel &option : LocalWhisperModel::options())
        if (option.id != current && !m_refused.contains(option.id))
            return true;
    return false;
}

void LocalModelRefusals::forget(const QString &model)
{
    std::lock_guard lock(m_lock);
    m_refused.remove(LocalWhisperModel::canonicalID(model));
}

void LocalModelRefusals::forgetAll()
{
    std::lock_guard lock(m_lock);
    m_refused.clear();
}

} // namespace velmora
