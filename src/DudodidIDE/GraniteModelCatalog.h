#pragma once

#include "DudodidIDE/GraniteDiagnostics.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace velmora {

// What a model repository holds.
enum class GraniteManagedModelKind { speech, coreMLSpeech, punctuation };

QString rawValue(GraniteManagedModelKind kind); // "speech", "coreml-speech", "punctuation"
// Exact and case-sensitive.
std::optional<GraniteManagedModelKind> graniteManagedModelKindFromRawValue(const QString &raw);

// One published model of the catalog.
struct GranitePublishedModel
{
    QString alias; // unique, matched without regard to case
    QString repositoryID; // owner "/" name
    GraniteManagedModelKind kind = GraniteManagedModelKind::speech;
    QString family; // "Apache 2.0", "Non-commercial" or "Formatter"
    QString precision; // "FP16", "Q8", "Q6", "Q5", "Q4" or "Core ML Q8"
    qint64 expectedBytes = 0; // the download's disk need and its estimated total
    bool isDefault = false; // exactly one per kind

    QJsonObject toJson() const;
    // None unless the object holds all seven keys with their types and a known kind.
    static std::optional<GranitePublishedModel> fromJson(const QJsonObject &object);

    friend bool operator==(const GranitePublishedModel &, const GranitePublishedModel &) = default;
};

// A failure of model management: naming, finding, fetching or removing a model.
class GraniteModelManagementError final : public GraniteDiagnosticError
{
public:
    enum class Kind {
        invalidRepositoryID,
        unknownModel,
        notDownloaded,
        insufficientDiskSpace,
        downloadFailed,
        incompleteModel,
        removalFailed
    };

    static GraniteModelManagementError invalidRepositoryID(const QString &id);
    static GraniteModelManagementError unknownModel(const QString &name);
    static GraniteModelManagementError notDownloaded(const QString &id);
    static GraniteModelManagementError insufficientDiskSpace(qint64 required, qint64 available);
    static GraniteModelManagementError downloadFailed(
        const QString &repositoryID, const QUrl &cacheDirectory, const QString &details);
    static GraniteModelManagementError incompleteModel(
        const QString &repositoryID, const QUrl &cacheDirectory, const QString &details);
    static GraniteModelManagementError removalFailed(
        const QString &repositoryID, const QUrl &cacheDirectory, const QString &details);

    Kind kind() const { return m_kind; }

private:
    GraniteModelManagementError(Kind kind, QString code, const QString &sentence, QString details);

    Kind m_kind;
};

// The models the engine knows, compiled in; any other well-formed repository id is accepted too.
namespace GraniteModelCatalog {

// The one owner namespace of every catalogue repository.
QString ownerNamespace();
// Whether the catalogue's repositories are published, so that a download of them can succeed.
// False in this build: its owner holds the place of models nobody has published under it, and
// nothing starts a download that can only fail.
bool isPublished();
// The sixteen entries, in the order of every lookup and listing.
const QList<GranitePublishedModel> &models();
// By repository id without regard to case; aliases are not considered.
std::optional<GranitePublishedModel> model(const QString &repositoryID);
// The default model of a kind.
const GranitePublishedModel &defaultModel(GraniteManagedModelKind kind);
// Exactly one "/", two non-empty pieces, neither "." nor "..", no "\" or ":" in either.
bool isWellFormedRepositoryID(const QString &id);
// A user's model name (an alias or a repository id, in any case) to a repository id: the
// catalogue's spelling and entry when one matches, else a well-formed id unchanged. Throws
// GraniteModelManagementError::unknownModel otherwise.
std::pair<QString, std::optional<GranitePublishedModel>> resolve(const QString &name);

} // namespace GraniteModelCatalog

} // namespace velmora
