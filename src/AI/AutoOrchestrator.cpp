/*
 * Decides, from a selection string such as "auto" or "council:us", who answers a request, then
 * streams the answer from there. Both streamChat overloads pack their texts into a Prompt and meet
 * in answer, which tests the selection kinds in order and falls through to the request's own model
 * when none applies. Automatic choices go through effort and route, which are pure functions of
 * their arguments and the model tables here. Single models run through streamWithProviderFallback,
 * which calls attempt once per provider and uses an observation object to learn whether text has
 * already gone out.
 */
#include "AI/AutoOrchestrator.h"

#include "AI/EnsembleGateway.h"
#include "AI/LLMRouter.h"
#include "AI/OrchestrateService.h"
#include "AI/ProviderFailover.h"
#include "Config/ConfigKeys.h"
#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Integrations/KestromAuth.h"
#include "Models/AI/OrchestrationLevel.h"
#include "Net/BackendPinning.h"
#include "Net/LLMError.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Cost class used by route: low effort looks for light models, medium for light or mid, and top is
// left to high effort unless nothing lighter is configured.
enum class Weight { light, mid, top };

// Tests run from most to least specific, and the id lists match whole ids, so "gpt-5.4-mini" is
// light while "gpt-5.4" is mid.
Weight weightOf(const LLMModel &model)
{
    static const QStringList light { u"gpt-5.4-mini"_s, u"gemini-3.5-flash"_s, u"claude-haiku-4-5"_s };
    static const QStringList mid { u"gpt-5.4"_s, u"claude-sonnet-5"_s, u"kimi-k2.6"_s };
    if (model.provider == LLMProvider::lmStudio || light.contains(model.id))
        return Weight::light;
    if (mid.contains(model.id))
        return Weight::mid;
    // A built-in model found in neither list counts as top, so a new small or mid-range built-in
    // model must be added to a list above or low and medium effort will pass it by.
    for (const LLMModel &builtIn : LLMCatalog::fallback()) {
        if (builtIn.id == model.id)
            return Weight::top;
    }
    // Backend models carry no class: small-model names are light, the rest count as mid-range.
    const QString id = model.id.toLower();
    for (const char *word : { "mini", "flash", "haiku", "lite", "nano", "small" }) {
        if (id.contains(QLatin1String(word)))
            return Weight::light;
    }
    return Weight::mid;
}

// These ids are looked up in the catalogue by answer, which drops those it does not find. The free
// panel has two members, so losing one leaves too few for a council.
QStringList orchestrationPanel(OrchestrationLevel level)
{
    switch (level.value) {
    case OrchestrationLevel::free:
        return { u"gemini-3.5-flash"_s, u"gpt-5.4-mini"_s };
    case OrchestrationLevel::medium:
        return { u"gemini-3.5-flash"_s, u"gpt-5.5"_s, u"claude-sonnet-5"_s };
    case OrchestrationLevel::max:
        return { u"gemini-3.1-pro-preview"_s, u"claude-opus-5"_s, u"gpt-5.6-sol"_s };
    case OrchestrationLevel::ultra:
        return { u"gemini-3.1-pro-preview"_s, u"deepseek-v4-pro"_s, u"claude-opus-5"_s, u"gpt-5.6-sol"_s };
    }
    return {};
}

// Word stems, matched anywhere in the lowercased request: "strateg" covers both "strategy" and
// "strategic". A new entry must itself be in lower case.
const QStringList &effortKeywords()
{
    static const QStringList keywords { u"analy"_s, u"compare"_s, u"strateg"_s, u"risk"_s, u"negotiat"_s,
        u"architect"_s, u"почему"_s, u"сравн"_s, u"анализ"_s, u"стратег"_s };
    return keywords;
}

} // namespace

AutoOrchestrator::AutoOrchestrator(std::shared_ptr<LLMGateway> inner, UserDefaults &defaults)
    : AutoOrchestrator(std::move(inner), defaults, Options())
{ }

// Fills each empty option with its default. The default functions capture the shared settings
// pointer rather than this object, so copies of them stay valid on their own.
AutoOrchestrator::AutoOrchestrator(std::shared_ptr<LLMGateway> inner, UserDefaults &defaults, Options options)
    : m_inner(std::move(inner))
    , m_defaults(std::make_shared<UserDefaults>(defaults))
    , m_options(std::move(options))
{
    if (!m_options.selectionProvider)
        m_options.selectionProvider = [defaults = m_defaults] { return Config::selectedModelID(*defaults); };
    if (!m_options.viaBackend)
        m_options.viaBackend = [] { return Config::llmViaBackend(); };
    // Direct mode needs both no backend route and a build not set to "ensemble", compared without
    // regard to case or outer spaces. It asks Config itself, so overriding viaBackend does not
    // change it.
    if (!m_options.directClientMode) {
        m_options.directClientMode = [] {
            return !Config::llmViaBackend()
                && text::lowercased(text::trimmed(Config::BuildValues::compiled().llmGateway)) != u"ensemble"_s;
        };
    }
    // Judges providers by their direct keys, which suits failover, since that runs only in direct
    // client mode.
    if (!m_options.fallbackResolver) {
        m_options.fallbackResolver = [defaults = m_defaults](const LLMModel &failed, bool hasImages) {
            return ProviderFailover::providerFallbackModels(
                failed.provider, hasImages, [defaults](LLMProvider p) { return p.hasDirectKey(*defaults); },
                LLMCatalog::all(*defaults));
        };
    }
    if (!m_options.orchestrationTokenProvider) {
        m_options.orchestrationTokenProvider
            = [](TaskContext context) { return KestromAuth::validAccessToken(context, false); };
    }
    // Without an advert from the backend the answer is false, and "auto" is then resolved here on
    // the client.
    if (!m_options.serverRoutesAuto) {
        m_options.serverRoutesAuto = [] {
            const auto advert = LLMCatalog::hydratedRouting();
            return advert && advert->autoRouting;
        };
    }
    if (!m_options.backendBaseURL)
        m_options.backendBaseURL = [] { return Config::backendBaseURL(); };
    if (!m_options.councilPanelSpec)
        m_options.councilPanelSpec = [] { return Config::ensemblePanel(); };
    if (!m_options.directRouter)
        m_options.directRouter = [defaults = m_defaults] { return std::make_shared<LLMRouter>(*defaults); };
    // Built last because it calls two options that the lines above may only just have filled.
    m_council = std::make_shared<EnsembleGateway>(
        m_options.councilPanelSpec(), QString(), m_options.directRouter(), m_options.sleeper);
}

AutoOrchestrator::~AutoOrchestrator() = default;

// Uses length in characters, the keywords and images. With a keyword, 300 characters give medium
// and 4500 give high; without one, 4000 give low, 4500 medium and 12001 high. Any image gives high
// at once.
AutoOrchestrator::Effort AutoOrchestrator::effort(const QString &user, const ImageList &images)
{
    const qsizetype length = text::characterCount(user);
    const QString lowered = text::lowercased(user);
    const bool keyword = std::any_of(effortKeywords().begin(), effortKeywords().end(),
        [&lowered](const QString &word) { return lowered.contains(word); });
    if (!images.isEmpty() || length > 12000 || (keyword && length > 4000))
        return Effort::high;
    if (length > 4000 || keyword)
        return Effort::medium;
    return Effort::low;
}

// Narrows the catalogue in steps: configured providers, vision if there are images, the wanted
// provider, then weight. A step that would leave nothing for provider or weight is skipped, while
// an empty list after the first two returns the fallback, which is not checked for vision or
// configuration.
LLMModel AutoOrchestrator::route(Effort effort, bool hasImages, std::optional<LLMProvider> within,
    const QList<LLMModel> &catalogue, const std::function<bool(LLMProvider)> &isConfigured, const LLMModel &fallback)
{
    QList<LLMModel> candidates;
    for (const LLMModel &model : catalogue) {
        if (isConfigured(model.provider) && (!hasImages || model.supportsVision))
            candidates.append(model);
    }
    if (within) {
        QList<LLMModel> own;
        for (const LLMModel &model : candidates) {
            if (model.provider == *within)
                own.append(model);
        }
        // The provider is a preference: if it has no usable model, the candidates of all providers
        // stay in play.
        if (!own.isEmpty())
            candidates = own;
    }
    // The code below relies on a non-empty list, both for constFirst and for dereferencing the
    // result of strongest.
    if (candidates.isEmpty())
        return fallback;
    // Keeps catalogue order, so low effort takes the first light model listed, not the strongest
    // one.
    const auto ofWeight = [&candidates](std::initializer_list<Weight> weights) {
        QList<LLMModel> chosen;
        for (const LLMModel &model : candidates) {
            if (std::find(weights.begin(), weights.end(), weightOf(model)) != weights.end())
                chosen.append(model);
        }
        return chosen;
    };
    switch (effort) {
    case Effort::low: {
        const QList<LLMModel> light = ofWeight({ Weight::light });
        return light.isEmpty() ? candidates.constFirst() : light.constFirst();
    }
    case Effort::medium: {
        const QList<LLMModel> lighter = ofWeight({ Weight::light, Weight::mid });
        return *LLMCatalog::strongest(lighter.isEmpty() ? candidates : lighter);
    }
    case Effort::high:
        return *LLMCatalog::strongest(candidates);
    }
    return fallback;
}

QList<LLMModel> AutoOrchestrator::catalogue() const
{
    return LLMCatalog::all(*m_defaults);
}

// Reads the backend switch once, so every model in this routing decision is judged by the same
// mode.
LLMModel AutoOrchestrator::routeFor(Effort effort, bool hasImages, std::optional<LLMProvider> within) const
{
    const std::shared_ptr<UserDefaults> &defaults = m_defaults;
    const bool viaBackend = m_options.viaBackend();
    return route(
        effort, hasImages, within, catalogue(),
        [defaults, viaBackend](LLMProvider provider) { return provider.isConfigured(viaBackend, *defaults); },
        LLMCatalog::defaultModel(*defaults));
}

// Counts members, not providers, and reads the panel setting and keys afresh, so a key added later
// can make the council available.
bool AutoOrchestrator::councilAvailable() const
{
    int usable = 0;
    for (const EnsembleGateway::Member &member : EnsembleGateway::panel(m_options.councilPanelSpec())) {
        const auto dialect = member.provider.openAIDialect(*m_defaults);
        if (dialect && !dialect->key().isEmpty())
            ++usable;
    }
    return usable >= 2;
}

QCoro::Task<QString> AutoOrchestrator::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    // The whole text goes in as the suffix with an empty prefix, so Prompt::user() returns it
    // unchanged.
    co_return co_await answer(context, Prompt { std::move(system), QString(), std::move(user), false, {} },
        std::move(images), std::move(model), maxOutputTokens, std::move(onDelta));
}

QCoro::Task<QString> AutoOrchestrator::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    co_return co_await answer(context,
        Prompt { std::move(system), std::move(cachedPrefix), std::move(volatileSuffix), true, std::move(onUsage) },
        std::move(images), std::move(model), maxOutputTokens, std::move(onDelta));
}

// Each branch either finishes the request or falls through to the next, so the order of the tests
// matters. The last line takes whatever is left, including an unknown level or provider name and a
// council with too few members.
QCoro::Task<QString> AutoOrchestrator::answer(TaskContext context, Prompt prompt, ImageList images, LLMModel model,
    std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const QString &system = prompt.system;
    const QString user = prompt.user();
    // A selection carried by the request wins over the stored one, which lets a single request
    // differ from the user's setting.
    const QString selection = model.requestSelectionID.value_or(m_options.selectionProvider());
    bool tryCatalogueCouncil = selection == u"council:us"_s || selection == u"council:cn"_s;

    if (selection.startsWith(u"orchestrate:"_s)) {
        // Skips the 12 characters of "orchestrate:", so "orchestrate:max" is read as "max".
        if (const auto level = OrchestrationLevel::fromRawValue(selection.mid(12))) {
            if (m_options.viaBackend()) {
                QNetworkAccessManager &session
                    = m_options.orchestrationSession ? *m_options.orchestrationSession : BackendPinning::shared();
                co_return co_await OrchestrateService::stream(context, level->rawValue(), system, user, maxOutputTokens,
                    m_options.backendBaseURL(), session, m_options.orchestrationTokenProvider, onDelta);
            }
            QList<EnsembleGateway::Member> panel;
            const QList<LLMModel> models = catalogue();
            // Searches in panel order, so members keep the order of the table, and the break keeps
            // an id listed twice in the catalogue from joining twice.
            for (const QString &id : orchestrationPanel(*level)) {
                for (const LLMModel &candidate : models) {
                    if (candidate.id == id) {
                        panel.append({ candidate.provider, candidate.id });
                        break;
                    }
                }
            }
            // One member would be no council. The local gateway lives in this coroutine's frame,
            // so it must be awaited here and not handed on as an unfinished task.
            if (panel.size() >= 2) {
                EnsembleGateway council(m_options.directRouter(), panel, std::nullopt, m_options.sleeper);
                co_return co_await council.streamChat(context, system, user, images, model, maxOutputTokens, onDelta);
            }
            tryCatalogueCouncil = true;
        }
    }

    if (tryCatalogueCouncil && (selection == u"council:us"_s || selection == u"council:cn"_s)) {
        const auto jurisdiction
            = selection == u"council:us"_s ? LLMProvider::Jurisdiction::us : LLMProvider::Jurisdiction::china;
        const QList<EnsembleGateway::Member> panel
            = LLMCatalog::councilPanel(jurisdiction, m_options.viaBackend(), *m_defaults);
        if (panel.size() >= 2) {
            EnsembleGateway council(m_options.directRouter(), panel, std::nullopt, m_options.sleeper);
            co_return co_await council.streamChat(context, system, user, images, model, maxOutputTokens, onDelta);
        }
    }

    if (selection.startsWith(u"auto:"_s)) {
        // Skips the 5 characters of "auto:", and the rest names the provider to prefer.
        if (const auto provider = LLMProvider::fromRawValue(selection.mid(5))) {
            const LLMModel chosen = routeFor(effort(user, images), !images.isEmpty(), *provider);
            co_return co_await streamWithProviderFallback(context, prompt, images, chosen, maxOutputTokens, onDelta);
        }
    }

    if (selection == u"auto"_s) {
        // The backend picks the model, so this goes straight to the inner gateway with no effort
        // estimate and no failover. The selection is written into the request so that the layers
        // below still see "auto".
        if (m_options.viaBackend() && m_options.serverRoutesAuto()) {
            LLMModel routed = LLMCatalog::autoModel();
            routed.contextTokens.reset();
            routed.requestSelectionID = selection;
            co_return co_await m_inner->streamChat(context, system, user, images, routed, maxOutputTokens, onDelta);
        }
        const Effort computed = effort(user, images);
        // A council is kept for high effort. With high effort but fewer than two usable members,
        // the strongest single model answers instead.
        if (computed == Effort::high && councilAvailable()) {
            const LLMModel chosen = routeFor(Effort::high, !images.isEmpty(), std::nullopt);
            // The local copy keeps the council alive while this coroutine is suspended.
            const std::shared_ptr<EnsembleGateway> council = m_council;
            co_return co_await council->streamChat(context, system, user, images, chosen, maxOutputTokens, onDelta);
        }
        const LLMModel chosen = routeFor(computed, !images.isEmpty(), std::nullopt);
        co_return co_await streamWithProviderFallback(context, prompt, images, chosen, maxOutputTokens, onDelta);
    }

    co_return co_await streamWithProviderFallback(context, prompt, images, model, maxOutputTokens, onDelta);
}

// Makes one try on one model and records in the observation whether any text came out. Several
// parameters are references, so the caller must await the task while its own arguments are still
// alive, as streamWithProviderFallback does.
QCoro::Task<QString> AutoOrchestrator::attempt(TaskContext context, const Prompt &prompt, const ImageList &images,
    const LLMModel &model, std::optional<int> maxOutputTokens, const DeltaHandler &onDelta,
    std::shared_ptr<OutputObservation> observation)
{
    const std::shared_ptr<LLMGateway> inner = m_inner;
    DeltaHandler observed = [observation, onDelta](const QString &piece) {
        // Empty pieces do not count as output, so a stream that sent nothing visible can still be
        // retried. The mark is set before the callback runs, so it holds even if the callback
        // throws.
        if (!piece.isEmpty())
            observation->markStarted();
        if (onDelta)
            onDelta(piece);
    };
    // Only this overload takes the usage callback, so an unsplit request reports no counts.
    if (prompt.split) {
        co_return co_await inner->streamChat(context, prompt.system, prompt.cachedPrefix, prompt.volatileSuffix, images,
            model, maxOutputTokens, prompt.onUsage, std::move(observed));
    }
    co_return co_await inner->streamChat(
        context, prompt.system, prompt.user(), images, model, maxOutputTokens, std::move(observed));
}

// Tries the chosen model, then one candidate for each further provider. Errors are kept as
// exception pointers because C++ does not allow co_await inside a catch handler, and so that the
// original error can be rethrown or attached to the final one.
QCoro::Task<QString> AutoOrchestrator::streamWithProviderFallback(TaskContext context, Prompt prompt, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    using ProviderFailover::failoverCategory;
    using ProviderFailover::failureCategory;
    using ProviderFailover::isBackendOwned;
    using ProviderFailover::isProviderOwned;
    std::exception_ptr error;
    auto observation = std::make_shared<OutputObservation>();
    try {
        co_return co_await attempt(context, prompt, images, model, maxOutputTokens, onDelta, observation);
    } catch (...) {
        error = std::current_exception();
    }
    const LLMProvider first = model.provider;
    // These errors go up unchanged: a cancellation must not start new work, and another provider
    // is no answer to a backend's own error or outside direct mode.
    if (ProviderFailover::isCancellation(error) || context.isCancelled() || isBackendOwned(error)
        || !m_options.directClientMode())
        std::rethrow_exception(error);
    // Text already shown cannot be taken back, so a second provider would append a new answer to
    // half of the old one.
    if (observation->started()) {
        if (isProviderOwned(error, first))
            throw ProviderFailoverError({ { first, failureCategory(error, first) } }, true, error);
        std::rethrow_exception(error);
    }
    const std::optional<ProviderFailureCategory> category = failoverCategory(error, first);
    // No category means the failure is not one to retry elsewhere. It is wrapped with the
    // provider's name if that provider owns it, and passed on as it is otherwise.
    if (!category) {
        if (isProviderOwned(error, first))
            throw ProviderFailoverError({ { first, failureCategory(error, first) } }, false, error);
        std::rethrow_exception(error);
    }

    QList<ProviderAttemptFailure> attempts { { first, *category } };
    std::exception_ptr last = error;
    // Each provider gets one try. If A fails and the candidates are A2, B1, B2 and C1, then B1 and
    // C1 are asked.
    QList<LLMProvider> tried { first };
    const QList<LLMModel> candidates = m_options.fallbackResolver(model, !images.isEmpty());
    for (const LLMModel &candidate : candidates) {
        if (tried.contains(candidate.provider) || (!images.isEmpty() && !candidate.supportsVision))
            continue;
        tried.append(candidate.provider);
        qCInfo(Log::general, "LLM %s on %s — retrying via %s", qUtf8Printable(rawValue(attempts.constLast().category)),
            qUtf8Printable(attempts.constLast().provider.rawValue()), qUtf8Printable(candidate.provider.rawValue()));
        // A fresh observation for each try, so the check below concerns this candidate alone.
        auto next = std::make_shared<OutputObservation>();
        std::exception_ptr failed;
        try {
            co_return co_await attempt(context, prompt, images, candidate, maxOutputTokens, onDelta, next);
        } catch (...) {
            failed = std::current_exception();
        }
        if (ProviderFailover::isCancellation(failed) || context.isCancelled() || isBackendOwned(failed))
            std::rethrow_exception(failed);
        // Recorded before the checks below, so that whichever error is thrown lists this failure
        // too.
        attempts.append({ candidate.provider, failureCategory(failed, candidate.provider) });
        last = failed;
        if (next->started())
            throw ProviderFailoverError(attempts, true, last);
        if (!failoverCategory(failed, candidate.provider))
            throw ProviderFailoverError(attempts, false, last);
    }
    // Reached when every candidate was skipped or failed, or when there was none; the list then
    // holds at least the first failure.
    throw ProviderFailoverError(attempts, false, last);
}

} // namespace velmora
