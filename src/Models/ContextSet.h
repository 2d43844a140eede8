#pragma once

#include "Models/Coding/JsonCoding.h"
#include "Models/ImportedContextFile.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// A named, reusable bundle of call context: context files and notes, applied to a later call in
// one step.
struct ContextSet
{
    QUuid id;
    // The trimmed name the user typed, or the title of the meeting it was prepared for.
    QString name;
    // In the order they had in the call's context.
    QList<ImportedContextFile> files;
    QString notes;
    // The account scope id (KestromSession::accountScopeID form) of the account whose Google grant
    // read the googleWorkspace files; absent when there are none.
    std::optional<QString> googleOwnerAccountID;

    // The files, plus one when the trimmed notes are not empty.
    qsizetype sourceCount() const;
    bool containsGoogleWorkspaceSource() const;
    // googleWorkspace, connectedAccount or mcp files; microsoft365, local and origin-less don't count.
    bool containsAccountDerivedSource() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static ContextSet fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const ContextSet &) const = default;
};

} // namespace velmora
