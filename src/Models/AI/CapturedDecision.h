#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The draft of one decision taken in a call, between its capture from the transcript and its
// filing in the team's ledger. The decision-log service aliases it as
// `DecisionLogService::CapturedDecision`.
struct CapturedDecision
{
    QString title {}; // empty only in the blank draft
    std::optional<QString> statement {};
    QString goalType {};
    std::optional<QString> status {}; // "decided" or "proposed"
    std::optional<QString> rationale {};
    std::optional<QStringList> optionsConsidered {};
    std::optional<QStringList> risks {};
    std::optional<QStringList> stakeholders {};

    bool operator==(const CapturedDecision &) const = default;

    // The goal-type vocabulary, in the order the capture prompt lists it.
    static const QStringList &goalTypes();
    // Empty title, the first goal type, status "decided", nothing else.
    static CapturedDecision blank();

    // The record as the answer pane shows it: a heading, the statement and one line per field.
    QString markdown() const;

    // The JSON object keyed by the field names: "title" and "goalType" always, the optional
    // fields only when present. Reading needs both strings; a present key of another type fails.
    QJsonObject toJson(const CodingOptions &options = {}) const;
    static CapturedDecision fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
