/*
 * Sends each chat request to the client of its model's provider. The streamChat overloads all go
 * through dispatch, which uses one of three clients built with the router or asks dialectClient
 * for an OpenAI-compatible one. Those are kept one per provider in a map guarded by m_dialectLock.
 * Only the Anthropic path receives the cached prefix and the usage handler separately.
 */
#include "AI/LLMRouter.h"

#include "AI/LocalModelGateway.h"

#include "Config/ProviderKeyStore.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/SharedURLSession.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Keys not given are the user's saved ones, read at each request.
LLMRouter::Setup llmRouterSetupWithSavedKeys(LLMRouter::Setup setup)
{
    // An empty std::function counts as not given. A source the caller did set is kept, whatever
    // key it returns.
    if (!setup.openAIKey)
        setup.openAIKey = ProviderKeyStore::sharedKeySource(ProviderKeySlot::of(LLMProvider::openAI));
    if (!setup.anthropicKey)
        setup.anthropicKey = ProviderKeyStore::sharedKeySource(ProviderKeySlot::of(LLMProvider::anthropic));
    if (!setup.geminiKey)
        setup.geminiKey = ProviderKeyStore::sharedKeySource(ProviderKeySlot::of(LLMProvider::google));
    return setup;
}

} // namespace

LLMRouter::LLMRouter(UserDefaults &defaults)
    : LLMRouter(defaults, Setup {})
{ }

// Members are initialised in declaration order, so m_setup and m_session must stay declared before
// the clients that are built from them. m_session is a reference: the session has to outlive the
// router.
LLMRouter::LLMRouter(UserDefaults &defaults, Setup setup)
    : m_setup(llmRouterSetupWithSavedKeys(std::move(setup)))
    , m_session(m_setup.session ? *m_setup.session : sharedURLSession())
    , m_openAI(std::make_shared<OpenAIClient>(m_session, u"OpenAI"_s, m_setup.openAIEndpoint, m_setup.openAIKey))
    , m_anthropic(std::make_shared<AnthropicClient>(m_session, m_setup.anthropicKey, m_setup.anthropicEndpoint))
    , m_gemini(std::make_shared<GeminiClient>(m_session, m_setup.geminiKey, m_setup.geminiBase))
{
    // The lambda copies `defaults`, so it doesn't depend on the caller's object staying alive.
    if (!m_setup.dialect)
        m_setup.dialect = [defaults](LLMProvider provider) { return provider.openAIDialect(defaults); };
}

std::shared_ptr<OpenAIClient> LLMRouter::dialectClient(LLMProvider provider)
{
    // Held to the end of the function, so two first requests for one provider can't build two
    // clients. std::mutex isn't recursive: the dialect callback runs under this lock and must not
    // call back into dialectClient or dialectClientCount.
    std::lock_guard guard(m_dialectLock);
    const auto found = m_dialectClients.constFind(int(provider.value));
    // The local server's endpoint is the user's setting, resolved at every request: a server whose
    // address changed is reached at its new address by the next request, not by the next router.
    const bool local = provider == LLMProvider::lmStudio;
    if (found != m_dialectClients.cend() && !local)
        return *found;
    const std::optional<LLMProvider::OpenAIDialect> dialect = m_setup.dialect(provider);
    // qFatal ends the process, so `dialect` holds a value in the lines below.
    if (!dialect) {
        qFatal("Provider %s has a native client — not OpenAI-dialect.", qUtf8Printable(provider.rawValue()));
    }
    // Comes before the kept client is returned and before a new one is stored, so a refused
    // address throws and leaves the map unchanged.
    if (local)
        LocalModelGateway::requireThisComputer(dialect->endpoint);
    // Reached with a kept client only for the local server. If its port goes from 1234 to 8080 the
    // endpoints differ and a new client is made; with the same endpoint the kept one is returned.
    if (found != m_dialectClients.cend() && (*found)->endpoint() == dialect->endpoint)
        return *found;
    auto client = std::make_shared<OpenAIClient>(m_session, provider.displayName(), dialect->endpoint, dialect->key);
    // Replaces an earlier client under the same key. A request still running on the old one keeps
    // it alive through the pointer held in dispatch.
    m_dialectClients.insert(int(provider.value), client);
    return client;
}

int LLMRouter::dialectClientCount() const
{
    std::lock_guard guard(m_dialectLock);
    return int(m_dialectClients.size());
}

QCoro::Task<QString> LLMRouter::dispatch(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, std::optional<QString> cachedPrefix, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    // `cachedPrefix` and `onUsage` are passed on only in the Anthropic case, so a caller must
    // already have joined the prefix to `user` for any other provider.
    switch (model.provider.value) {
    case LLMProvider::openAI:
        co_return co_await m_openAI->streamChat(context, system, user, images, model.id, maxOutputTokens, onDelta);
    case LLMProvider::anthropic:
        co_return co_await m_anthropic->streamChat(
            context, system, user, images, model.id, maxOutputTokens, cachedPrefix, onUsage, onDelta);
    case LLMProvider::google:
        co_return co_await m_gemini->streamChat(context, system, user, images, model.id, maxOutputTokens, onDelta);
    default: {
        // Held by this frame: the client outlives the call even if the router is destroyed.
        const std::shared_ptr<OpenAIClient> client = dialectClient(model.provider);
        co_return co_await client->streamChat(context, system, user, images, model.id, maxOutputTokens, onDelta);
    }
    }
}

QCoro::Task<QString> LLMRouter::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    co_return co_await dispatch(context, system, user, images, model, std::nullopt, std::nullopt, {}, onDelta);
}

QCoro::Task<QString> LLMRouter::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    co_return co_await dispatch(context, system, user, images, model, maxOutputTokens, std::nullopt, {}, onDelta);
}

QCoro::Task<QString> LLMRouter::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    // With prefix "A" and suffix "B", Anthropic gets "B" as the user text and "A" as the cached
    // prefix. Other providers get "AB" and an empty usage handler, so `onUsage` isn't called for
    // them.
    if (model.provider == LLMProvider::anthropic) {
        co_return co_await dispatch(
            context, system, volatileSuffix, images, model, maxOutputTokens, cachedPrefix, onUsage, onDelta);
    }
    co_return co_await dispatch(
        context, system, cachedPrefix + volatileSuffix, images, model, maxOutputTokens, std::nullopt, {}, onDelta);
}

} // namespace velmora
