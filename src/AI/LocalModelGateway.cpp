/*
 * Routes each chat request by its model's provider: remote ones pass straight through, local ones
 * wait for a turn on the server. Each streamChat overload picks the target, counts the prompt's
 * characters and wraps its own call in a callback that takes a turn context, a budget and a delta
 * handler. inTurn queues that callback, and local runs it in a loop, changing the reply form or
 * the budget between attempts until an answer or an error comes out. Context sizes learned from
 * refusals go into a registry shared by the whole process, so later requests are capped before
 * they are sent.
 */
#include "AI/LocalModelGateway.h"

#include "AI/LocalModelServerError.h"
#include "AI/StructuredReply.h"
#include "Config/Config.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Platform/Text/UnicodeText.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// What the client asks when no budget is given.
constexpr int defaultOutputTokens = 2048;
// The smallest budget worth asking for; the client never asks less.
constexpr int smallestOutputTokens = 256;

// The server's chat endpoint stands for its address, however the address was written.
QString contextKey(const QString &address, const QString &modelID)
{
    // The newline keeps address and model ID apart within the one key.
    return Config::lmStudioURL(u"chat/completions"_s, address).toString() + u"\n"_s + modelID;
}

// Entries live until the process ends; a newer number for the same key replaces the older one.
struct ContextRegistry
{
    // Held for every read and write of the map, as requests may finish on different threads.
    std::mutex lock;
    QHash<QString, qint64> tokens;
};

ContextRegistry &contexts()
{
    // Built on first use; C++ guarantees that this happens once even when threads race to it.
    static ContextRegistry registry;
    return registry;
}

// A generous count of the prompt's tokens (about three characters each), with room for the chat
// template the server wraps around it.
qint64 estimatedPromptTokens(qsizetype characters)
{
    // Adding 2 rounds the division up: 3001 characters give 1001 + 64 = 1065 tokens, and an empty
    // prompt still counts 64.
    return (qint64(characters) + 2) / 3 + 64;
}

} // namespace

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
    // The address is asked afresh for each request, and the check throws before the request can
    // join the queue.
    requireThisComputer(Config::lmStudioURL(u"chat/completions"_s, m_localAddress()));
    return m_local;
}

std::optional<qint64> LocalModelGateway::knownContextTokens(const QString &address, const QString &modelID)
{
    ContextRegistry &registry = contexts();
    std::lock_guard guard(registry.lock);
    const auto found = registry.tokens.constFind(contextKey(address, modelID));
    // The number is copied out while the lock is held, since an insert from another thread may
    // move the map's entries.
    return found == registry.tokens.cend() ? std::nullopt : std::optional(*found);
}

void LocalModelGateway::noteContextTokens(const QString &address, const QString &modelID, qint64 tokens)
{
    ContextRegistry &registry = contexts();
    std::lock_guard guard(registry.lock);
    registry.tokens.insert(contextKey(address, modelID), tokens);
}

QCoro::Task<QString> LocalModelGateway::local(LLMModel model, qsizetype promptCharacters,
    std::optional<int> maxOutputTokens, std::shared_ptr<const ReplySchema> schema, DeltaHandler onDelta, LocalCall call)
{
    // Whether any of the answer arrived; the pieces may come on another thread.
    const auto started = std::make_shared<std::atomic_bool>(false);
    // Empty pieces do not count as output. The flag is set before the caller's handler runs, so it
    // holds even if that handler throws.
    const DeltaHandler observed = [started, onDelta](const QString &piece) {
        if (!piece.isEmpty())
            started->store(true);
        if (onDelta)
            onDelta(piece);
    };
    // Read once, so the reply form, the known context and any error of this request all refer to
    // the same address.
    const QString address = text::trimmed(m_localAddress());
    std::optional<ReplySchema::Form> form = schema ? StructuredReply::formFor(address) : std::nullopt;
    const qint64 estimate = estimatedPromptTokens(promptCharacters);
    std::optional<int> budget = maxOutputTokens;
    std::optional<qint64> context = knownContextTokens(address, model.id);
    if (!context)
        context = model.contextTokens;
    if (context) {
        // With a context of 4096 and 9000 characters the estimate is 3064, leaving 1032, which
        // replaces the default of 2048. An estimate of 4064 would leave 32; it is raised to 256
        // and the server decides. When there is room enough, an absent budget stays absent.
        const qint64 room = std::max<qint64>(*context - estimate, smallestOutputTokens);
        if (room < budget.value_or(defaultOutputTokens))
            budget = int(room);
    }
    bool budgetRetried = false;
    // Each further pass follows either a refused reply form or the single budget retry; every
    // other failure leaves by a throw.
    for (;;) {
        std::exception_ptr failure;
        try {
            // A form is set only when there is a schema, so the dereference holds.
            co_return co_await call(form ? schema->responseFormat(*form) : QJsonObject(), budget, observed);
        } catch (...) {
            // Kept as a pointer because two checks below inspect it and the resulting error stores
            // it as its cause.
            failure = std::current_exception();
        }
        // A server that does not take this form of the reply's schema is asked the same request in
        // the next form, at last without one.
        if (form && !started->load() && StructuredReply::isRefusal(failure)) {
            // Noted before formFor is asked again, so that its answer can take this refusal into
            // account. The check comes ahead of classify, which would end the request with an
            // error. Once a piece has arrived there is no second attempt, as the caller would
            // receive the beginning twice.
            StructuredReply::noteRefused(address, *form);
            form = StructuredReply::formFor(address);
            qCInfo(Log::general, "the local model server refused a response_format; asking %s from now on",
                !form ? "without one" : "in JSON mode with the schema");
            continue;
        }
        // The size given for the user's message counts about four characters a token: 9000
        // characters make 2250 here, against 3064 in the cautious estimate used for the budget.
        std::optional<LocalModelServerError> told
            = LocalModelServerError::classify(failure, address, started->load(), (promptCharacters + 3) / 4);
        // A failure that is not the server's, such as a cancellation, goes on with its own type.
        if (!told)
            std::rethrow_exception(failure);
        if (told->kind() != LocalModelServerError::Kind::contextTooSmall || !told->overflow().contextTokens)
            throw *told;
        const qint64 named = *told->overflow().contextTokens;
        // Stored even when no retry follows, so the next request for this model is capped from the
        // start.
        noteContextTokens(address, model.id, named);
        // The prompt fits and only the answer's budget did not: the same request with the budget
        // that is left, once.
        const qint64 prompt = told->overflow().promptTokens.value_or(estimate);
        const qint64 room = named - prompt;
        // If the server names 4096 and a prompt of 3000, 1096 is left and a budget of 2048 is
        // retried with 1096. A prompt of 4000 leaves 96, too little to ask for. Room no smaller
        // than the budget already asked means the budget was not the obstacle, so repeating would
        // not help.
        if (budgetRetried || room < smallestOutputTokens || room >= budget.value_or(defaultOutputTokens))
            throw *told;
        budgetRetried = true;
        budget = int(room);
    }
}

QCoro::Task<QString> LocalModelGateway::inTurn(TaskContext context, LLMModel model, qsizetype promptCharacters,
    std::optional<int> maxOutputTokens, DeltaHandler onDelta, TurnCall call)
{
    const std::shared_ptr<LocalServerTurns> turns = m_turns;
    // The callback uses this gateway, which must therefore outlive the request. It is a plain
    // function returning local's task, whose frame holds its own copies of the arguments.
    co_return co_await turns->run(
        context,
        [=, this](TaskContext turn, DeltaHandler onTurnDelta) {
            // The schema is read from the caller's context, while each attempt is sent with the
            // context of the turn.
            return local(model, promptCharacters, maxOutputTokens, StructuredReply::wanted(context), onTurnDelta,
                [=](QJsonObject responseFormat, std::optional<int> budget, DeltaHandler pieces) {
                    return call(StructuredReply::sending(turn, std::move(responseFormat)), budget, pieces);
                });
        },
        onDelta);
}

QCoro::Task<QString> LocalModelGateway::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> target = gateway(model);
    // Comparing pointers tells the route; a remote request skips the queue, the budget cap and the
    // schema fallback.
    if (target != m_local)
        co_return co_await target->streamChat(context, system, user, images, model, onDelta);
    // Only text is counted; images add nothing to the estimate.
    const qsizetype characters = text::characterCount(system) + text::characterCount(user);
    co_return co_await inTurn(context, model, characters, std::nullopt, onDelta,
        [=](TaskContext turn, std::optional<int> budget, DeltaHandler pieces) {
            // A budget can appear here although the caller gave none, once local has capped it to
            // the context.
            return budget ? target->streamChat(turn, system, user, images, model, budget, pieces)
                          : target->streamChat(turn, system, user, images, model, pieces);
        });
}

QCoro::Task<QString> LocalModelGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> target = gateway(model);
    if (target != m_local)
        co_return co_await target->streamChat(context, system, user, images, model, maxOutputTokens, onDelta);
    const qsizetype characters = text::characterCount(system) + text::characterCount(user);
    co_return co_await inTurn(context, model, characters, maxOutputTokens, onDelta,
        [=](TaskContext turn, std::optional<int> budget, DeltaHandler pieces) {
            // The budget passed on is the callback's own; the captured maxOutputTokens would undo
            // the cap and make the retry pointless.
            return target->streamChat(turn, system, user, images, model, budget, pieces);
        });
}

QCoro::Task<QString> LocalModelGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> target = gateway(model);
    if (target != m_local)
        co_return co_await target->streamChat(
            context, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, onDelta);
    // Prefix and suffix are sent apart but fill the same context, so both are counted.
    const qsizetype characters
        = text::characterCount(system) + text::characterCount(cachedPrefix) + text::characterCount(volatileSuffix);
    co_return co_await inTurn(context, model, characters, maxOutputTokens, onDelta,
        [=](TaskContext turn, std::optional<int> budget, DeltaHandler pieces) {
            return target->streamChat(
                turn, system, cachedPrefix, volatileSuffix, images, model, budget, onUsage, pieces);
        });
}

} // namespace velmora
