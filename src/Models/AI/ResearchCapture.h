#pragma once

#include "Models/AI/PromptResearchReport.h"

#include <QHash>
#include <QUrl>

#include <functional>
#include <mutex>
#include <optional>

namespace velmora {

class Clock;
struct MCPServerDescriptor;

// Collects the reads of one research pass into bounded, numbered evidence: at most 3 new reads, at
// most 8 entries with the retained ones of an earlier attempt, each excerpt clipped to a share of
// the session's character budget. Reads, turn notes and reports arrive from different tasks;
// every operation holds the lock for its own duration only.
class ResearchCapture final
{
public:
    // The permalink a read's output names, if any.
    using SourceURLFinder = std::function<std::optional<QUrl>(const QString &output)>;

    static constexpr int maxNewReads = 3;

    // `clock` must outlive the capture.
    ResearchCapture(qint64 characterLimit, const QList<PromptResearchReport::Evidence> &seed, qint64 omittedCount,
        SourceURLFinder findSourceURL, const Clock &clock);
    Q_DISABLE_COPY_MOVE(ResearchCapture)

    // One read of the research model, its output already redacted and cut by the read executor.
    void append(const MCPServerDescriptor &server, const QString &toolName, const std::optional<MCPValue> &arguments,
        const QString &output);
    // The source note of the research model's last completed turn.
    void setNote(const QString &note);
    // The report so far: the gaps name a failure, the turn note and the allowed apps that gave
    // nothing, in that order.
    PromptResearchReport report(
        const QHash<QString, QString> &serverNames, const std::optional<QString> &failure = std::nullopt) const;

    qsizetype excerptLimit() const;

private:
    mutable std::mutex m_lock;
    QList<PromptResearchReport::Evidence> m_evidence;
    QString m_note;
    qsizetype m_excerptLimit = 1;
    int m_newReadCount = 0;
    qint64 m_omittedCount = 0;
    qint64 m_nextSourceNumber = 1;
    SourceURLFinder m_findSourceURL;
    const Clock &m_clock;
};

} // namespace velmora
