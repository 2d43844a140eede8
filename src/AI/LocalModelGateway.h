#pragma once

#include "AI/LLMGateway.h"
#include "AI/LocalServerTurns.h"
#include "Models/AI/ReplySchema.h"

#include <memory>

class QUrl;

namespace velmora {

// Sends every request for a model of the local server to the local gateway, every other one on
// to the rest of the chain. The local side is used only while the server's address is this
// machine's loopback: nothing leaves the machine on the local route. A failure of the local server
// comes back as a LocalModelServerError that says what happened and what helps; an answer's token
// budget is kept within the model's context once the server has named it, and a request refused
// only for its budget is sent once more with the budget that fits. Local requests take their turns
// on the server (LocalServerTurns): the user's first, the app's background ones after. A request
// that names its reply's schema (StructuredReply) asks the server for it in `response_format`;
// a server that refuses the form asked gets the request again in the next one, or without it.
class LocalModelGateway final : public LLMGateway
{
public:
    // `localAddress` gives the local server's address (the app asks Config::lmStudioBaseURL).
    LocalModelGateway(std::shared_ptr<LLMGateway> remote, std::shared_ptr<LLMGateway> local,
        std::function<QString()> localAddress, std::shared_ptr<LocalServerTurns> turns = LocalServerTurns::shared());

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    const std::shared_ptr<LLMGateway> &remote() const { return m_remote; }

    // Throws the user's Error unless `endpoint` is on this machine's loopback: the one rule the
    // local route keeps, here and wherever a local server's endpoint is resolved.
    static void requireThisComputer(const QUrl &endpoint);

    // The context the server named for this model at this address, if it named one: in a refusal
    // or when it was checked. Shared by every gateway of the app.
    static std::optional<qint64> knownContextTokens(const QString &address, const QString &modelID);
    static void noteContextTokens(const QString &address, const QString &modelID, qint64 tokens);

private:
    using LocalCall = std::function<QCoro::Task<QString>(
        QJsonObject responseFormat, std::optional<int> maxOutputTokens, DeltaHandler onDelta)>;

    std::shared_ptr<LLMGateway> gateway(const LLMModel &model) const;
    // One request on the local route: its budget capped to the context, its reply schema asked
    // for unless the server refused it, its failure told.
    QCoro::Task<QString> local(LLMModel model, qsizetype promptCharacters, std::optional<int> maxOutputTokens,
        std::shared_ptr<const ReplySchema> schema, DeltaHandler onDelta, LocalCall call);
    using TurnCall = std::function<QCoro::Task<QString>(
        TaskContext turn, std::optional<int> maxOutputTokens, DeltaHandler onDelta)>;
    // That request in its turn on the server (LocalServerTurns).
    QCoro::Task<QString> inTurn(TaskContext context, LLMModel model, qsizetype promptCharacters,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta, TurnCall call);

    std::shared_ptr<LLMGateway> m_remote;
    std::shared_ptr<LLMGateway> m_local;
    std::function<QString()> m_localAddress;
    std::shared_ptr<LocalServerTurns> m_turns;
};

} // namespace velmora
