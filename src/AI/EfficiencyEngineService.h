#pragma once

#include "AI/DecisionLogService.h"
#include "Models/AI/EfficiencyFollowUp.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

// The backend's follow-up engine: the goal contracts, the follow-up of a filed decision and its
// Markdown.
namespace EfficiencyEngineService {

using FollowUp = EfficiencyFollowUp;
using ActionItem = EfficiencyActionItem;
using Efficiency = EfficiencyScore;

struct Contract
{
    QString goalType;
    QString label;
    QString optimizes;
    QStringList fields; // in display order

    bool operator==(const Contract &) const = default;
};

class Failure final : public Error
{
public:
    static Failure http(int status, const QString &message);
    static Failure notConfigured();
    static Failure malformed();

private:
    using Error::Error;
};

// Requests go where the decision ledger's do, with the same refusal of any other endpoint.
QCoro::Task<QList<Contract>> contracts(
    TaskContext context, QString base, QString token, DecisionLogService::Backend backend = {});
// The follow-up of the filed decision; the last 12,000 characters of `sourceText` are sent.
QCoro::Task<FollowUp> generate(TaskContext context, QString decisionID, std::optional<QString> goalType,
    std::optional<QString> sourceText, QString base, QString token, DecisionLogService::Backend backend = {});

// The readers of those replies, envelope {"success": true, "data": …} included; Failure::malformed
// for any other shape.
QList<Contract> decodeContracts(const QByteArray &body);
FollowUp decodeFollowUp(const QByteArray &body);

// The follow-up as Markdown: heading, one line or block per field (in `fieldOrder`, then the
// rest by key), then the scored action items. Every text from the backend or the model enters
// escaped (markdownText), so it shows as written and cannot restyle or break the answer.
QString render(const FollowUp &followUp, const QStringList &fieldOrder);
// A field value on one line; none when it has no text to show.
std::optional<QString> inlineText(const QJsonValue &value);
// "next_steps" → "Next steps".
QString humanize(const QString &key);
// A text as it shows inside one Markdown line: line breaks become spaces and the characters that
// would start emphasis, code, links, HTML or tables are escaped with a backslash.
QString markdownText(const QString &text);
// "_Follow-up unavailable: " and the escaped description, closed by "_".
QString unavailableMarkdown(const QString &description);

} // namespace EfficiencyEngineService

} // namespace velmora
