#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async/Errors.h"

#include <QList>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace velmora {

// Why one provider's attempt failed.
enum class ProviderFailureCategory {
    configuration,
    authentication,
    funding,
    rateLimited,
    timeout,
    transient,
    unavailable,
    invalidResponse,
    rejected,
    unexpected,
};
QString rawValue(ProviderFailureCategory category);
std::optional<ProviderFailureCategory> providerFailureCategoryFromRawValue(const QString &raw);

struct ProviderAttemptFailure
{
    LLMProvider provider;
    ProviderFailureCategory category;
    friend bool operator==(const ProviderAttemptFailure &, const ProviderAttemptFailure &) = default;
};

// The failover gave up: every provider it tried, and why each failed. The last attempt's own
// failure is kept: where it says what happened and what helps (the local server's), the text
// shown is that one.
class ProviderFailoverError final : public Error
{
public:
    ProviderFailoverError(
        QList<ProviderAttemptFailure> attempts, bool outputStarted, std::exception_ptr lastFailure = {});

    const QList<ProviderAttemptFailure> &attempts() const { return m_attempts; }
    bool outputStarted() const { return m_outputStarted; }
    const std::exception_ptr &lastFailure() const { return m_lastFailure; }
    QString userMessage() const override;

private:
    QList<ProviderAttemptFailure> m_attempts;
    bool m_outputStarted;
    std::exception_ptr m_lastFailure;
};

// Whether non-empty text of one attempt has reached the caller; written and read under its lock,
// since the inner gateway may call back on any thread.
class OutputObservation final
{
public:
    void markStarted()
    {
        std::lock_guard guard(m_lock);
        m_value = true;
    }
    bool started() const
    {
        std::lock_guard guard(m_lock);
        return m_value;
    }

private:
    mutable std::mutex m_lock;
    bool m_value = false;
};

// The rules of provider failover.
namespace ProviderFailover {

// The cancellation of the calling task (never a reason to fail over).
bool isCancellation(const std::exception_ptr &error);
// An LLMError of the managed backend or another backend-side source.
bool isBackendOwned(const std::exception_ptr &error);
// An LLMError naming the provider, or any URL-loading error.
bool isProviderOwned(const std::exception_ptr &error, LLMProvider provider);
bool sourceMatches(const QString &source, LLMProvider provider);
bool isFundingBody(const QString &body);
// None: do not fail over.
std::optional<ProviderFailureCategory> failoverCategory(const std::exception_ptr &error, LLMProvider provider);
ProviderFailureCategory failureCategory(const std::exception_ptr &error, LLMProvider provider);
// Whether asking the same again can help: not for a request too long for the model, an answer
// that ran into its length limit or a request the local server turned down.
bool retryMayHelp(const std::exception_ptr &error);
// The strongest usable model of every other provider, strongest first.
QList<LLMModel> providerFallbackModels(LLMProvider excluded, bool hasImages,
    const std::function<bool(LLMProvider)> &usable, const QList<LLMModel> &catalogue);

} // namespace ProviderFailover

} // namespace velmora
