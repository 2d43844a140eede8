/*
 * Wraps another gateway and redacts the system and user text before passing a request on, then
 * reports what was removed to a handler. The streamChat overloads differ mainly in the split
 * prompt, where redaction must not break the cached prefix. OutboundRedactionLog keeps a count of
 * distinct removals: record computes digests on the calling thread and posts them to the main
 * thread, where the counters are updated.
 */
#include "AI/RedactingGateway.h"

#include "Config/Config.h"
#include "Models/Glossary.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Settings/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace velmora {

RedactingGateway::RedactingGateway(std::shared_ptr<LLMGateway> wrapped, UserDefaults &defaults,
    std::function<QStringList()> userTerms, std::function<bool()> isEnabled, FindingsHandler onRedaction)
    : m_wrapped(std::move(wrapped))
    , m_userTerms(std::move(userTerms))
    , m_isEnabled(std::move(isEnabled))
    , m_onRedaction(std::move(onRedaction))
{
    if (!m_userTerms) {
        // The lambdas capture defaults by value, so they do not depend on the caller's reference
        // after construction. Being called per request, they read the settings anew each time.
        m_userTerms
            = [defaults] { return Glossary::terms(defaults.string(u"privacy.redactionTerms"_s).value_or(QString())); };
    }
    if (!m_isEnabled)
        m_isEnabled = [defaults] { return Config::outboundRedactionEnabled(defaults); };
}

// When redaction is off, both texts pass unchanged and the handler is not called.
std::pair<QString, QString> RedactingGateway::clean(const QString &system, const QString &user) const
{
    if (!m_isEnabled())
        return { system, user };
    const QStringList terms = m_userTerms();
    OutboundRedactor::Result cleanSystem = OutboundRedactor::redact(system, terms);
    const OutboundRedactor::Result cleanUser = OutboundRedactor::redact(user, terms);
    QList<OutboundRedactor::Finding> findings = cleanSystem.findings + cleanUser.findings;
    // Findings of both texts go out in one call, so a request is reported once.
    if (!findings.isEmpty() && m_onRedaction)
        m_onRedaction(findings);
    return { cleanSystem.text, cleanUser.text };
}

QCoro::Task<QString> RedactingGateway::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    const auto [cleanSystem, cleanUser] = clean(system, user);
    // The local pointer keeps the wrapped gateway alive across the await, even if this object is
    // destroyed meanwhile.
    const std::shared_ptr<LLMGateway> wrapped = m_wrapped;
    co_return co_await wrapped->streamChat(context, cleanSystem, cleanUser, images, model, onDelta);
}

QCoro::Task<QString> RedactingGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    const auto [cleanSystem, cleanUser] = clean(system, user);
    const std::shared_ptr<LLMGateway> wrapped = m_wrapped;
    co_return co_await wrapped->streamChat(context, cleanSystem, cleanUser, images, model, maxOutputTokens, onDelta);
}

QCoro::Task<QString> RedactingGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
    DeltaHandler onDelta)
{
    const std::shared_ptr<LLMGateway> wrapped = m_wrapped;
    if (m_isEnabled()) {
        // A secret or term that straddles the split is only found in the joined text: then the
        // request goes on joined, without caching.
        const QStringList terms = m_userTerms();
        const OutboundRedactor::Result prefix = OutboundRedactor::redact(cachedPrefix, terms);
        const OutboundRedactor::Result suffix = OutboundRedactor::redact(volatileSuffix, terms);
        // With the term "falcon", a prefix ending in "fal" and a suffix starting with "con" each
        // pass unchanged, but the joined text loses the term. The texts then differ and the split
        // is given up.
        const OutboundRedactor::Result joined = OutboundRedactor::redact(cachedPrefix + volatileSuffix, terms);
        if (joined.text != prefix.text + suffix.text) {
            // clean starts from the raw texts and reports its own findings, so those of the
            // separate pieces are dropped here rather than reported twice. The overload called
            // below takes no usage handler.
            const auto [cleanSystem, cleanUser] = clean(system, cachedPrefix + volatileSuffix);
            co_return co_await wrapped->streamChat(
                context, cleanSystem, cleanUser, images, model, maxOutputTokens, onDelta);
        }
        const OutboundRedactor::Result cleanSystem = OutboundRedactor::redact(system, terms);
        const QList<OutboundRedactor::Finding> findings = cleanSystem.findings + prefix.findings + suffix.findings;
        if (!findings.isEmpty() && m_onRedaction)
            m_onRedaction(findings);
        // The parameters belong to the coroutine frame, so overwriting them leaves the caller's
        // strings alone and lets both settings share the final call.
        system = cleanSystem.text;
        cachedPrefix = prefix.text;
        volatileSuffix = suffix.text;
    }
    co_return co_await wrapped->streamChat(
        context, system, cachedPrefix, volatileSuffix, images, model, maxOutputTokens, onUsage, onDelta);
}

namespace {

QByteArray randomKey()
{
    // The buffer starts uninitialised and must be filled completely: 32 bytes are 8 values of 4
    // bytes. A length that is not a multiple of 4 would leave a tail unset.
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    return key;
}

} // namespace

OutboundRedactionLog::OutboundRedactionLog(QObject *parent)
    : QObject(parent)
    , m_digestKey(randomKey())
{ }

OutboundRedactionLog &OutboundRedactionLog::shared()
{
    // Made on first use and kept for the process, on the application's thread.
    static OutboundRedactionLog *log = [] {
        auto *made = new OutboundRedactionLog();
        // moveToThread has to be called from the object's present thread, which holds here because
        // it was just made. Without an application object the log stays on the creating thread.
        if (QCoreApplication *application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *log;
}

void OutboundRedactionLog::record(const QList<OutboundRedactor::Finding> &findings)
{
    if (findings.isEmpty())
        return;
    // Counts only: the removed text stays here, as a keyed digest that tells one secret from
    // another.
    QList<std::pair<QString, QByteArray>> counted;
    for (const OutboundRedactor::Finding &finding : findings) {
        const QString kind = finding.kind.rawValue();
        // The zero byte marks where the kind ends, so "ab" with "c" and "a" with "bc" give
        // different digests. The same text found under two kinds counts once for each.
        counted.append({ kind,
            QMessageAuthenticationCode::hash(
                kind.toUtf8() + '\0' + finding.matched.toUtf8(), m_digestKey, QCryptographicHash::Sha256) });
    }
    // The generation is taken before posting. If it is 3 here and reset raises it to 4 before the
    // posted call runs, the batch is dropped and cannot refill cleared counters.
    const quint64 generation = m_generation.load();
    async::postToMainThread(QPointer<OutboundRedactionLog>(this), [counted, generation](OutboundRedactionLog &log) {
        if (generation != log.m_generation.load())
            return;
        bool added = false;
        for (const auto &[kind, digest] : counted) {
            // A secret that recurs in ten requests is counted once until the next reset.
            if (log.m_counted.contains(digest))
                continue;
            log.m_counted.insert(digest);
            ++log.m_counts[kind];
            ++log.m_total;
            added = true;
        }
        // One signal per batch, and none when the batch held only known digests.
        if (added)
            Q_EMIT log.changed();
    });
}

void OutboundRedactionLog::reset()
{
    // Raised before clearing, so batches still queued no longer match. The containers are changed
    // without a lock, so this belongs on the main thread, where posted batches run.
    ++m_generation;
    m_counts.clear();
    m_counted.clear();
    m_total = 0;
    Q_EMIT changed();
}

QMap<QString, qint64> OutboundRedactionLog::counts() const
{
    return m_counts;
}

QList<std::pair<QString, qint64>> OutboundRedactionLog::breakdown() const
{
    QList<std::pair<QString, qint64>> rows;
    // QMap iterates keys in ascending order, which is the display order.
    for (auto it = m_counts.begin(); it != m_counts.end(); ++it) {
        // Keys were stored as raw values and are turned back into kinds here; the count is passed
        // along so that the label can depend on it.
        if (const auto kind = OutboundRedactor::FindingKind::fromRawValue(it.key()))
            rows.append({ kind->label(it.value()), it.value() });
    }
    return rows;
}

std::optional<QString> OutboundRedactionLog::summary() const
{
    // Nothing counted gives none, so a caller does not show the opening words with an empty list.
    if (m_total < 1)
        return std::nullopt;
    QStringList parts;
    for (const auto &[label, count] : breakdown())
        parts.append(QString::number(count) + u" "_s + label);
    return u"Removed before sending: "_s + parts.join(u", "_s);
}

} // namespace velmora
