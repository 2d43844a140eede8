#include "AI/LocalModelGateway.h"

#include "Config/Config.h"
#include "Config/ConfigSelection.h"

using namespace Qt::StringLiterals;

namespace velmora {

LocalModelGateway::LocalModelGateway(std::shared_ptr<LLMGateway> remote, std::shared_ptr<LLMGateway> local,
    std::function<QString()> localAddress, std::shared_ptr<LocalServerTurns> turns)
    : m_remote(std::move(remote))
    , m_local(std::move(local))
    , m_localAddress(std::move(localAddress))
    , m_turns(std::move(turns))
{ }

void LocalModelGateway::requireThisComputer(const QUrl &endpoint)
{
    if (!Config::isLoopback(endpoint.toString())) {
        throw Error(u"The local model server must run on this computer (localhost or 127.0.0.1). Change its address "
                    u"in Settings → AI, or pick another model."_s);
    }
}

std::shared_ptr<LLMGateway> LocalModelGateway::gateway(const LLMModel &model) const
{
    if (model.provider != LLMProvider::lmStudio)
        return m_remote;
    requireThisComputer(Config::lmStudioURL(u"chat/completions"_s, m_localAddress()));
    return m_local;
}

QCoro::Task<QString> LocalModelGateway::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> target = gateway(model);
    if (target != m_local)
        co_return co_await target->streamChat(context, system, user, images, model, onDelta);
    const std::shared_ptr<LocalServerTurns> turns = m_turns;
    co_return co_await turns->run(
        context,
        [=](TaskContext turn, DeltaHandler pieces) {
            return target->streamChat(turn, system, user, images, model, pieces);
        },
        onDelta);
}

QCoro::Task<QString> LocalModelGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> target = gateway(model);
    if (target != m_local)
        co_return co_await target->streamChat(context, system, user, images, model, maxOutputTokens, onDelta);
    const std::shared_ptr<LocalServerTurns> turns = m_turns;
    co_return co_await turns->run(
        context,
        [=](TaskContext turn, DeltaHandler pieces) {
            return target->streamChat(turn, system, user, images, model, maxOutputTokens, pieces);
        },
        onDelta);
}

QCoro::Task<QString> LocalModelGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> target = gateway(model);
    if (target != m_local)
        co_return co_await target->streamChat(
            context, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, onDelta);
    const std::shared_ptr<LocalServerTurns> turns = m_turns;
    co_return co_await turns->run(
        context,
        [=](TaskContext turn, DeltaHandler pieces) {
            return target->streamChat(
                turn, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, pieces);
        },
        onDelta);
}

} // namespace velmora
