#pragma once

#include "AI/LLMGateway.h"
#include "Models/AI/OutboundRedactor.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSet>

#include <atomic>
#include <memory>

namespace velmora {

class UserDefaults;

// A link of the chain that masks the system and user texts of every request with the outbound
// redactor before they go on, and reports what it removed. The answer is not touched. A request
// split into a cached prefix and a volatile suffix keeps that split and its usage report.
class RedactingGateway final : public LLMGateway
{
public:
    using FindingsHandler = std::function<void(const QList<OutboundRedactor::Finding> &)>;

    // Defaults: the terms of "privacy.redactionTerms", the switch "privacy.outboundRedaction" (both
    // read from `defaults`), no reporting.
    RedactingGateway(std::shared_ptr<LLMGateway> wrapped, UserDefaults &defaults,
        std::function<QStringList()> userTerms = {}, std::function<bool()> isEnabled = {},
        FindingsHandler onRedaction = {});

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    const std::shared_ptr<LLMGateway> &wrapped() const { return m_wrapped; }

private:
    std::pair<QString, QString> clean(const QString &system, const QString &user) const;

    std::shared_ptr<LLMGateway> m_wrapped;
    std::function<QStringList()> m_userTerms;
    std::function<bool()> m_isEnabled;
    FindingsHandler m_onRedaction;
};

// The app's tally of items removed before sending, since launch; lives on the main thread and
// keeps counts only, never what was removed.
class OutboundRedactionLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutboundRedactionLog)

public:
    explicit OutboundRedactionLog(QObject *parent = nullptr);
    static OutboundRedactionLog &shared();

    // From any thread; the counting happens on the log's thread. Each distinct secret (its kind and
    // text) counts once until the next reset, however many requests carried it: one question goes
    // out for its clarification, its answer and its follow-ups.
    void record(const QList<OutboundRedactor::Finding> &findings);

    QMap<QString, qint64> counts() const; // by kind raw value
    qint64 total() const { return m_total; }
    // Label and count per kind, kinds ordered by raw value.
    QList<std::pair<QString, qint64>> breakdown() const;
    // "Removed before sending: 2 API keys, 1 card number"; none when nothing was removed.
    std::optional<QString> summary() const;
    // On the log's thread, when a new call begins: findings recorded before it are not counted.
    void reset();

Q_SIGNALS:
    void changed();

private:
    QMap<QString, qint64> m_counts;
    qint64 m_total = 0;
    // Keyed digests of the secrets counted since the reset; the key lives as long as the log, so
    // the secrets themselves are never kept.
    QSet<QByteArray> m_counted;
    const QByteArray m_digestKey;
    // Raised by reset; a recording still queued from before it is dropped.
    std::atomic<quint64> m_generation = 0;
};

} // namespace velmora
