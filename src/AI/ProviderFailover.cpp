/*
 * Sorts the failure of one provider's attempt into a category, decides whether another provider
 * may be tried and lists the models to try. failoverCategory is the central rule: a category means
 * move on, none means stop. failureCategory builds on it to label failures that end the chain as
 * well. ProviderFailoverError collects the labelled attempts and turns them into the text for the
 * user. Errors travel as exception pointers and are told apart by rethrowing them into typed catch
 * clauses.
 */
#include "AI/ProviderFailover.h"

#include "AI/LocalModelServerError.h"
#include "Net/DomainError.h"
#include "Net/IncompleteAnswerError.h"
#include "Net/LLMError.h"

#include <QNetworkReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Serves both directions of the name conversion. A new category needs a row here, or rawValue
// gives an empty string for it and its name cannot be read back.
const std::pair<ProviderFailureCategory, const char *> categoryNames[] = {
    { ProviderFailureCategory::configuration, "configuration" },
    { ProviderFailureCategory::authentication, "authentication" },
    { ProviderFailureCategory::funding, "funding" },
    { ProviderFailureCategory::rateLimited, "rateLimited" },
    { ProviderFailureCategory::timeout, "timeout" },
    { ProviderFailureCategory::transient, "transient" },
    { ProviderFailureCategory::unavailable, "unavailable" },
    { ProviderFailureCategory::invalidResponse, "invalidResponse" },
    { ProviderFailureCategory::rejected, "rejected" },
    { ProviderFailureCategory::unexpected, "unexpected" },
};

QString attemptList(const QList<ProviderAttemptFailure> &attempts)
{
    QStringList entries;
    // Bounds the message length: of ten attempts, the first eight are named.
    for (const ProviderAttemptFailure &attempt : attempts.mid(0, 8))
        entries.append(attempt.provider.displayName() + u" ("_s + rawValue(attempt.category) + u")"_s);
    return entries.join(u", "_s);
}

} // namespace

QString rawValue(ProviderFailureCategory category)
{
    for (const auto &[value, name] : categoryNames) {
        if (value == category)
            return QString::fromLatin1(name);
    }
    return {};
}

std::optional<ProviderFailureCategory> providerFailureCategoryFromRawValue(const QString &raw)
{
    for (const auto &[value, name] : categoryNames) {
        if (raw == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

ProviderFailoverError::ProviderFailoverError(
    QList<ProviderAttemptFailure> attempts, bool outputStarted, std::exception_ptr lastFailure)
    : Error(u"provider failover gave up after %1 attempts"_s.arg(attempts.size()))
    , m_attempts(std::move(attempts))
    , m_outputStarted(outputStarted)
    , m_lastFailure(std::move(lastFailure))
{ }

QString ProviderFailoverError::userMessage() const
{
    // The sources of text are tried in a fixed order: the local server's own words, then
    // interrupted output, then missing configuration, then the general sentence. Rethrowing is how
    // the stored failure's type is found; another type falls through to the later cases.
    if (m_lastFailure) {
        try {
            std::rethrow_exception(m_lastFailure);
        } catch (const LocalModelServerError &local) {
            // With a single attempt the local server's text stands alone, as a list would add no
            // other provider.
            if (m_attempts.size() <= 1)
                return local.userMessage();
            return local.userMessage() + u" Providers attempted: "_s + attemptList(m_attempts) + u"."_s;
        } catch (...) { }
    }
    if (m_outputStarted) {
        return u"The AI response was interrupted after output began, so it was not retried again. Providers attempted: "_s
            + attemptList(m_attempts) + u"."_s;
    }
    // all_of holds for an empty list, so without the emptiness test a failure with no attempts
    // would be reported as a missing configuration.
    const bool allConfiguration = !m_attempts.isEmpty()
        && std::all_of(m_attempts.begin(), m_attempts.end(), [](const ProviderAttemptFailure &attempt) {
               return attempt.category == ProviderFailureCategory::configuration;
           });
    if (allConfiguration) {
        return u"This build has no AI path: no provider keys are baked and it is not configured for the Brindove "_s
               u"backend (LLM_GATEWAY=backend). Rebuild with the backend gateway or a provider key."_s;
    }
    return u"The configured AI providers could not complete this request. Providers attempted: "_s
        + attemptList(m_attempts) + u"."_s;
}

namespace ProviderFailover {

namespace {

// The local server's failure is judged as the failure it was read from.
std::exception_ptr underlying(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalModelServerError &local) {
        // A local failure without a cause is judged as itself, so callers get a non-null pointer
        // back for a non-null error.
        return local.cause() ? local.cause() : error;
    } catch (...) {
        return error;
    }
}

} // namespace

bool isCancellation(const std::exception_ptr &error)
{
    // The qualification is needed: an unqualified call would find this function first and recurse
    // without end.
    return velmora::isCancellation(error);
}

bool isBackendOwned(const std::exception_ptr &error)
{
    static const QStringList backendSources { u"backend"_s, u"orchestrate"_s, u"ensemble"_s, u"brainstorm"_s,
        u"fact check"_s };
    try {
        std::rethrow_exception(error);
    } catch (const LLMError &llm) {
        const QString source = llm.name().toLower();
        // Matches a whole name or the prefix with its trailing space, so "Backend relay" counts
        // and "backends" does not.
        return backendSources.contains(source) || source.startsWith(u"backend "_s);
    } catch (...) {
        return false;
    }
}

// Compares without regard to case, and some providers go by several names. A new provider needs a
// case here; otherwise its LLMErrors match no source and failoverCategory gives none for them.
bool sourceMatches(const QString &source, LLMProvider provider)
{
    const QString lowered = source.toLower();
    switch (provider.value) {
    case LLMProvider::openAI:
        return lowered == u"openai"_s;
    case LLMProvider::anthropic:
        return lowered == u"anthropic"_s;
    case LLMProvider::google:
        return lowered == u"google"_s || lowered == u"gemini"_s;
    case LLMProvider::deepSeek:
        return lowered == u"deepseek"_s;
    case LLMProvider::qwen:
        return lowered == u"qwen"_s;
    case LLMProvider::zhipu:
        return lowered == u"zhipu"_s || lowered == u"zhipu glm"_s;
    case LLMProvider::moonshot:
        return lowered == u"moonshot"_s;
    case LLMProvider::lmStudio:
        return lowered == u"lmstudio"_s || lowered == u"lm studio"_s || lowered == u"local server"_s;
    }
    return false;
}

bool isProviderOwned(const std::exception_ptr &error, LLMProvider provider)
{
    try {
        std::rethrow_exception(underlying(error));
    } catch (const LLMError &llm) {
        return sourceMatches(llm.name(), provider);
    } catch (const URLTransportError &) {
        // A transport error is not checked for a provider name, so it counts as owned by whichever
        // provider the caller asks about.
        return true;
    } catch (...) {
        return false;
    }
}

bool isFundingBody(const QString &body)
{
    static const QStringList phrases { u"insufficient_quota"_s, u"billing_hard_limit_reached"_s,
        u"credit balance is too low"_s, u"insufficient credit"_s, u"insufficient funds"_s, u"not enough credit"_s,
        u"not enough funds"_s, u"quota exceeded"_s, u"quota has been exceeded"_s, u"exceeded your current quota"_s,
        u"out of credits"_s, u"payment required"_s };
    // The phrases are lower case, so the body is lowered before the substring search;
    // "Insufficient Funds" is then found.
    const QString lowered = body.toLower();
    return std::any_of(phrases.begin(), phrases.end(), [&lowered](const QString &p) { return lowered.contains(p); });
}

std::optional<ProviderFailureCategory> failoverCategory(const std::exception_ptr &error, LLMProvider provider)
{
    // These two come first because they end the chain whatever the provider: a cancelled task
    // wants no answer, and a backend failure is not one of the provider's own.
    if (isCancellation(error) || isBackendOwned(error))
        return std::nullopt;
    try {
        std::rethrow_exception(underlying(error));
    } catch (const LLMError &llm) {
        // An error that names some other source says nothing about this provider's attempt.
        if (!sourceMatches(llm.name(), provider))
            return std::nullopt;
        switch (llm.kind()) {
        case LLMError::Kind::missingKey:
            return ProviderFailureCategory::configuration;
        case LLMError::Kind::badResponse:
            return ProviderFailureCategory::invalidResponse;
        // Only HTTP errors go on to the status below; the other two kinds are decided by kind
        // alone.
        case LLMError::Kind::http:
            break;
        }
        const int status = llm.httpStatus();
        switch (status) {
        case 401:
            return ProviderFailureCategory::authentication;
        case 402:
            return ProviderFailureCategory::funding;
        case 403:
            return ProviderFailureCategory::unavailable;
        case 408:
            return ProviderFailureCategory::timeout;
        case 409:
        case 425:
            return ProviderFailureCategory::transient;
        case 429:
            // Status 429 covers both a passing rate limit and an exhausted account, so the body
            // decides: one containing "insufficient_quota" gives funding, another gives
            // rateLimited.
            return isFundingBody(llm.bodyText()) ? ProviderFailureCategory::funding
                                                 : ProviderFailureCategory::rateLimited;
        default:
            // A 503 moves on to another provider. A 400 or 404 gives none, so the chain stops
            // there, and failureCategory labels it rejected.
            if (status >= 500 && status <= 599)
                return ProviderFailureCategory::unavailable;
            return std::nullopt;
        }
    } catch (const URLTransportError &transport) {
        switch (QNetworkReply::NetworkError(transport.code())) {
        case QNetworkReply::TimeoutError:
            return ProviderFailureCategory::timeout;
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::UnknownNetworkError:
            return ProviderFailureCategory::transient;
        // Network errors outside the list, such as a cancelled operation, do not lead to another
        // provider.
        default:
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

// Unlike failoverCategory this gives a category for every error, so an attempt that ends the chain
// can be recorded too. A 400 naming the provider becomes rejected; a cancellation or a backend
// error becomes unexpected.
ProviderFailureCategory failureCategory(const std::exception_ptr &error, LLMProvider provider)
{
    if (const auto category = failoverCategory(error, provider))
        return *category;
    try {
        std::rethrow_exception(underlying(error));
    } catch (const LLMError &llm) {
        if (llm.kind() == LLMError::Kind::http && sourceMatches(llm.name(), provider))
            return ProviderFailureCategory::rejected;
    } catch (...) { }
    return ProviderFailureCategory::unexpected;
}

bool retryMayHelp(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderFailoverError &failover) {
        // Looks through the failover to the last attempt's failure, which may itself be a
        // failover. Without a stored failure, a retry is taken to be worthwhile.
        return !failover.lastFailure() || retryMayHelp(failover.lastFailure());
    } catch (const LocalModelServerError &local) {
        return local.retryMayHelp();
    } catch (const IncompleteAnswerError &incomplete) {
        return incomplete.retryMayHelp();
    } catch (...) {
        // Unrecognised errors count as retryable; only the types above can say no.
        return true;
    }
}

QList<LLMModel> providerFallbackModels(LLMProvider excluded, bool hasImages,
    const std::function<bool(LLMProvider)> &usable, const QList<LLMModel> &catalogue)
{
    // The list remembers the order in which providers first appear, which the hash does not keep.
    QList<LLMProvider> providers;
    QHash<int, QList<LLMModel>> byProvider;
    for (const LLMModel &model : catalogue) {
        // usable must hold a callable. It runs per model, so a provider with three models can be
        // asked three times.
        if (model.provider == excluded || !usable(model.provider) || (hasImages && !model.supportsVision))
            continue;
        if (!providers.contains(model.provider))
            providers.append(model.provider);
        byProvider[int(model.provider.value)].append(model);
    }
    QList<LLMModel> result;
    // A provider enters the list together with its first model, so strongest is given a non-empty
    // group here.
    for (const LLMProvider provider : providers)
        result.append(*LLMCatalog::strongest(byProvider.value(int(provider.value))));
    const auto rank = [](const LLMModel &model) {
        const qsizetype at = LLMCatalog::capabilityOrder().indexOf(model.id);
        // A model absent from the capability order ranks behind all listed ones: with 12 ids in
        // the order, it gets 12.
        return at < 0 ? LLMCatalog::capabilityOrder().size() : at;
    };
    std::stable_sort(result.begin(), result.end(), [&rank](const LLMModel &a, const LLMModel &b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        // Models of equal rank, such as two unlisted ones, are ordered by provider name in bytes,
        // so their order does not follow the catalogue.
        return a.provider.rawValue().toUtf8() < b.provider.rawValue().toUtf8();
    });
    return result;
}

} // namespace ProviderFailover

} // namespace velmora
