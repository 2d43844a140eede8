#pragma once

#include "AI/LLMGateway.h"
#include "AI/LocalModelServerError.h"
#include "AI/ProviderFailover.h"
#include "Net/DomainError.h"
#include "Net/IncompleteAnswerError.h"
#include "Net/LLMError.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunAsync.h"

#include <QStringList>

#include <memory>

namespace velmora::test {

// One streamed call as the caller saw it: the pieces in order, and the answer or the failure.
struct StreamOutcome
{
    QStringList deltas;
    QString answer;
    std::exception_ptr error;

    // "ok", "llm:<kind>:<name>:<status>", "url:<code>", "incomplete:<reason>", "local:<kind>",
    // "cancelled", "timeout" or "other" (the failover's own error among them).
    QString errorKind() const
    {
        if (!error)
            return QStringLiteral("ok");
        try {
            std::rethrow_exception(error);
        } catch (const LLMError &llm) {
            const char *kinds[] = { "missingKey", "http", "badResponse" };
            return QStringLiteral("llm:%1:%2:%3")
                .arg(QString::fromLatin1(kinds[int(llm.kind())]), llm.name(), QString::number(llm.httpStatus()));
        } catch (const URLTransportError &transport) {
            return QStringLiteral("url:%1").arg(transport.code());
        } catch (const IncompleteAnswerError &incomplete) {
            const char *reasons[] = { "cut", "length", "filtered", "language", "stopped" };
            return QStringLiteral("incomplete:%1").arg(QString::fromLatin1(reasons[int(incomplete.reason())]));
        } catch (const LocalModelServerError &local) {
            const char *kinds[] = { "notRunning", "contextTooSmall", "refused", "transient" };
            return QStringLiteral("local:%1").arg(QString::fromLatin1(kinds[int(local.kind())]));
        } catch (const CancellationError &) {
            return QStringLiteral("cancelled");
        } catch (const TimeoutError &) {
            return QStringLiteral("timeout");
        } catch (...) {
            return QStringLiteral("other");
        }
    }
    QString errorText() const { return error ? userErrorDescription(error) : QString(); }
    // Whether the failure offers Try again.
    bool retryMayHelp() const { return error && ProviderFailover::retryMayHelp(error); }
};

// Runs one call to the end, collecting its pieces.
template<typename Call> StreamOutcome collect(Call call)
{
    StreamOutcome outcome;
    try {
        outcome.answer = runAsync(call([&outcome](const QString &piece) { outcome.deltas.append(piece); }));
    } catch (const RunTimedOut &) {
        throw;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// A 200 event-stream response written as the given parts, each a few milliseconds apart.
inline Response eventStream(const QList<QByteArray> &parts)
{
    Response response(200);
    response.header("Content-Type", "text/event-stream").chunked();
    for (const QByteArray &part : parts)
        response.part(std::chrono::milliseconds(2), part);
    return response;
}

// The last chunk of a complete answer in the OpenAI dialect, and the end marker.
inline const QByteArray openAIStop = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
inline const QByteArray openAIEnd = openAIStop + "data: [DONE]\n\n";

inline LLMModel testModel(const QString &id, LLMProvider provider = LLMProvider::openAI, bool vision = false)
{
    return { id, id, provider, vision, std::nullopt, std::nullopt };
}

// A port on 127.0.0.1 where nothing listens.
inline quint16 closedPort()
{
    LoopbackHttpServer server;
    return server.port();
}

// A gateway that answers from a script and records what it was asked. The split form records the
// joined text as `user` and its prefix apart, and reports `usage` when one is set.
class ScriptedGateway final : public LLMGateway
{
public:
    struct Call
    {
        QString system;
        QString user;
        ImageList images;
        LLMModel model;
        std::optional<int> maxOutputTokens;
        std::optional<QString> cachedPrefix = std::nullopt; // only from the split form
    };
    using Script = std::function<QCoro::Task<QString>(TaskContext, const Call &, DeltaHandler)>;

    explicit ScriptedGateway(Script script = {})
        : m_script(std::move(script))
    { }

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override
    {
        co_return co_await run(context, { system, user, images, model, maxOutputTokens }, onDelta);
    }
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override
    {
        const QString text = co_await run(
            context, { system, cachedPrefix + volatileSuffix, images, model, maxOutputTokens, cachedPrefix }, onDelta);
        if (usage && onUsage)
            onUsage(*usage);
        co_return text;
    }

    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    std::optional<TokenUsage> usage;

private:
    QCoro::Task<QString> run(TaskContext context, Call call, DeltaHandler onDelta)
    {
        calls->append(call);
        if (!m_script) {
            if (onDelta)
                onDelta(QStringLiteral("answer of ") + call.model.id);
            co_return QStringLiteral("answer of ") + call.model.id;
        }
        co_return co_await m_script(context, call, onDelta);
    }

    Script m_script;
};

// A gateway whose every call answers `reply` whole.
inline std::shared_ptr<ScriptedGateway> replyingGateway(QString reply)
{
    return std::make_shared<ScriptedGateway>(
        [reply](TaskContext, const ScriptedGateway::Call &, DeltaHandler) -> QCoro::Task<QString> { co_return reply; });
}

// A gateway whose every call fails with `error`.
inline std::shared_ptr<ScriptedGateway> failingGateway(std::exception_ptr error)
{
    return std::make_shared<ScriptedGateway>(
        [error](TaskContext, const ScriptedGateway::Call &, DeltaHandler) -> QCoro::Task<QString> {
            std::rethrow_exception(error);
            co_return QString();
        });
}

} // namespace velmora::test
