#pragma once

#include "Models/TasksArtifact.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Reads the work items of an answer: checkbox, bullet and "1." lines that name an owner or a due
// date (or are checkboxes). Feeds the per-item answer actions and their relevance.
namespace AnswerActionItems {

inline constexpr int maximumItems = 12;

const QStringList &checkboxPrefixes();
const QStringList &separators();
const QStringList &ownerPrefixes();
const QStringList &duePrefixes();

// At most twelve items, in answer order; `tracked` is false, the fields it cannot read are empty.
QList<TasksArtifact::Item> parse(const QString &answer);

// The text of a list item (a line already trimmed), or nothing when the line is not one.
std::optional<QString> listItemBody(const QString &line);

struct Split
{
    QString task;
    std::optional<QString> owner;
    std::optional<QString> due;

    bool operator==(const Split &) const = default;
};
Split split(const QString &body);

// What follows the first key found (as a plain substring, in key order), up to "," or ";";
// a value over 60 characters is passed over for the next key.
std::optional<QString> value(const QString &text, const QStringList &keys);

} // namespace AnswerActionItems

} // namespace velmora
