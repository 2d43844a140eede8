/*
 * Holds the fixed table of models the program knows, resolves names against it, and builds the
 * errors about finding, downloading and removing them. Lookups scan one shared table in order and
 * compare without regard to case. resolve turns an alias or id into the catalogue's spelling, lets
 * other well-formed ids through, and throws for the rest. The form check used there is also what
 * the cache code applies before it joins an id into a path.
 */
#include "DudodidIDE/GraniteModelCatalog.h"

#include "DudodidIDE/GraniteJson.h"

#include <QJsonValue>

#include <array>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// These texts are what JSON records carry for a kind, so changing one makes records written
// earlier unreadable to fromJson. The array size is fixed at 3 and has to grow with a new kind.
constexpr std::array<std::pair<GraniteManagedModelKind, const char16_t *>, 3> kindNames { {
    { GraniteManagedModelKind::speech, u"speech" },
    { GraniteManagedModelKind::coreMLSpeech, u"coreml-speech" },
    { GraniteManagedModelKind::punctuation, u"punctuation" },
} };

// This build has no model command line and its settings have no Granite model controls: the texts
// send the user to the one control that avoids the model, the engine choice.
constexpr auto otherEngine = u"To transcribe without it, choose another engine in Settings → Transcription → Engine.";

// Aliases and ids must stay distinct without regard to case, because lookups return the first
// match and a later duplicate would never be found.
QList<GranitePublishedModel> buildCatalog()
{
    const QString owner = GraniteModelCatalog::ownerNamespace() + u"/"_s;
    const auto speech = [&](const QString &alias, const QString &name, const QString &family, const QString &precision,
                            qint64 bytes, bool isDefault) {
        return GranitePublishedModel { alias, owner + name, GraniteManagedModelKind::speech, family, precision, bytes,
            isDefault };
    };
    // The id's ending is derived from the precision: "Q8" gives a name ending in "-mlx-q8".
    // Changing a precision label therefore changes the repository id too.
    const auto punctuation = [&](const QString &alias, const QString &precision, qint64 bytes, bool isDefault) {
        return GranitePublishedModel { alias,
            owner + u"punctuation-fullstop-truecase-english-mlx-"_s + precision.toLower(),
            GraniteManagedModelKind::punctuation, u"Formatter"_s, precision, bytes, isDefault };
    };
    const QString apache = u"Apache 2.0"_s;
    const QString nc = u"Non-commercial"_s;
    // Exactly one entry of each kind is marked as default: apache-q8, apache-coreml-q8 and
    // punctuation-q8. defaultModel depends on there being one for every kind.
    return {
        speech(u"apache-fp16"_s, u"granite-speech-5.0-470m-turboctc-mlx-fp16"_s, apache, u"FP16"_s, 947220480, false),
        speech(u"apache-q8"_s, u"granite-speech-5.0-470m-turboctc-mlx-q8"_s, apache, u"Q8"_s, 489840640, true),
        speech(u"apache-q6"_s, u"granite-speech-5.0-470m-turboctc-mlx-q6"_s, apache, u"Q6"_s, 386539520, false),
        speech(u"apache-q5"_s, u"granite-speech-5.0-470m-turboctc-mlx-q5"_s, apache, u"Q5"_s, 327516160, false),
        speech(u"apache-q4"_s, u"granite-speech-5.0-470m-turboctc-mlx-q4"_s, apache, u"Q4"_s, 268488704, false),
        speech(u"nc-fp16"_s, u"granite-speech-5.0-470m-turboctc-nc-mlx-fp16"_s, nc, u"FP16"_s, 948297728, false),
        speech(u"nc-q8"_s, u"granite-speech-5.0-470m-turboctc-nc-mlx-q8"_s, nc, u"Q8"_s, 490917888, false),
        speech(u"nc-q6"_s, u"granite-speech-5.0-470m-turboctc-nc-mlx-q6"_s, nc, u"Q6"_s, 387616768, false),
        speech(u"nc-q5"_s, u"granite-speech-5.0-470m-turboctc-nc-mlx-q5"_s, nc, u"Q5"_s, 328593408, false),
        speech(u"nc-q4"_s, u"granite-speech-5.0-470m-turboctc-nc-mlx-q4"_s, nc, u"Q4"_s, 269565952, false),
        { u"apache-coreml-q8"_s, owner + u"granite-speech-5.0-470m-turboctc-coreml-q8"_s,
            GraniteManagedModelKind::coreMLSpeech, apache, u"Core ML Q8"_s, 693040765, true },
        punctuation(u"punctuation-fp16"_s, u"FP16"_s, 107429888, false),
        punctuation(u"punctuation-q8"_s, u"Q8"_s, 58527744, true),
        punctuation(u"punctuation-q6"_s, u"Q6"_s, 45486080, false),
        punctuation(u"punctuation-q5"_s, u"Q5"_s, 38965248, false),
        punctuation(u"punctuation-q4"_s, u"Q4"_s, 32440320, false),
    };
}

// Common details for the errors that concern a cache folder. A URL that is not a file URL leaves
// the "cache=" part empty, since toLocalFile gives no path for it.
QString cacheDetails(const QString &repositoryID, const QUrl &cacheDirectory, const QString &details)
{
    return u"repository="_s + repositoryID + u"; cache="_s + cacheDirectory.toLocalFile() + u"; underlying="_s
        + details;
}

} // namespace

QString rawValue(GraniteManagedModelKind kind)
{
    return granite_json::nameIn(kindNames, kind);
}

std::optional<GraniteManagedModelKind> graniteManagedModelKindFromRawValue(const QString &raw)
{
    return granite_json::valueIn<GraniteManagedModelKind>(kindNames, raw);
}

QJsonObject GranitePublishedModel::toJson() const
{
    return { { u"alias"_s, alias }, { u"repositoryID"_s, repositoryID }, { u"kind"_s, rawValue(kind) },
        { u"family"_s, family }, { u"precision"_s, precision }, { u"expectedBytes"_s, expectedBytes },
        { u"isDefault"_s, isDefault } };
}

// Refuses the whole object if any field is missing or has the wrong type; keys it does not know
// are ignored.
std::optional<GranitePublishedModel> GranitePublishedModel::fromJson(const QJsonObject &object)
{
    for (const QString &key : { u"alias"_s, u"repositoryID"_s, u"kind"_s, u"family"_s, u"precision"_s })
        if (!object.value(key).isString())
            return std::nullopt;
    const std::optional<qint64> bytes = granite_json::integer<qint64>(object.value(u"expectedBytes"_s));
    // `isDefault` must be present as a real boolean, so a missing one is an error and is not read
    // as false.
    if (!bytes || !object.value(u"isDefault"_s).isBool())
        return std::nullopt;
    const std::optional<GraniteManagedModelKind> kind
        = graniteManagedModelKindFromRawValue(object.value(u"kind"_s).toString());
    // The kind is known to be a string by now, but it may still be a word that kindNames does not
    // hold.
    if (!kind)
        return std::nullopt;
    return GranitePublishedModel { object.value(u"alias"_s).toString(), object.value(u"repositoryID"_s).toString(),
        *kind, object.value(u"family"_s).toString(), object.value(u"precision"_s).toString(), *bytes,
        object.value(u"isDefault"_s).toBool() };
}

// The code, sentence and details go to the base class; only the kind is stored here. The factories
// below pair each kind with a single code, 001 to 007, so both always identify the same failure.
GraniteModelManagementError::GraniteModelManagementError(
    Kind kind, QString code, const QString &sentence, QString details)
    : GraniteDiagnosticError(std::move(code), sentence, std::move(details))
    , m_kind(kind)
{ }

GraniteModelManagementError GraniteModelManagementError::invalidRepositoryID(const QString &id)
{
    return { Kind::invalidRepositoryID, u"GMLX-MODEL-001"_s,
        u"Invalid Hugging Face repository ID `"_s + id + u"`; expected `owner/repository`."_s, u"model="_s + id };
}

GraniteModelManagementError GraniteModelManagementError::unknownModel(const QString &name)
{
    return { Kind::unknownModel, u"GMLX-MODEL-002"_s,
        u"Unknown model alias or repository ID `"_s + name + u"`. "_s + otherEngine, u"model="_s + name };
}

GraniteModelManagementError GraniteModelManagementError::notDownloaded(const QString &id)
{
    return { Kind::notDownloaded, u"GMLX-MODEL-003"_s, u"Model `"_s + id + u"` has no local cache files to remove."_s,
        u"model="_s + id };
}

// The two byte counts go into the details only; the sentence stays free of numbers.
GraniteModelManagementError GraniteModelManagementError::insufficientDiskSpace(qint64 required, qint64 available)
{
    return { Kind::insufficientDiskSpace, u"GMLX-MODEL-004"_s,
        u"There is not enough free disk space for this model. Free disk space. "_s + otherEngine,
        u"required_bytes=%1; available_bytes=%2"_s.arg(required).arg(available) };
}

// The sentence tells the user that partial files are kept for resuming, so code that raises this
// error has to leave them in place.
GraniteModelManagementError GraniteModelManagementError::downloadFailed(
    const QString &repositoryID, const QUrl &cacheDirectory, const QString &details)
{
    return { Kind::downloadFailed, u"GMLX-MODEL-005"_s,
        u"Could not download `"_s + repositoryID
            + u"`. Check the network connection, repository ID, and authentication. Partial files are retained so a later download can resume."_s,
        cacheDetails(repositoryID, cacheDirectory, details) };
}

// For a download that ended but whose folder does not qualify, as opposed to downloadFailed, where
// the transfer itself did not succeed.
GraniteModelManagementError GraniteModelManagementError::incompleteModel(
    const QString &repositoryID, const QUrl &cacheDirectory, const QString &details)
{
    return { Kind::incompleteModel, u"GMLX-MODEL-006"_s,
        u"`"_s + repositoryID + u"` is incomplete or incompatible after download. "_s + otherEngine,
        cacheDetails(repositoryID, cacheDirectory, details) };
}

GraniteModelManagementError GraniteModelManagementError::removalFailed(
    const QString &repositoryID, const QUrl &cacheDirectory, const QString &details)
{
    return { Kind::removalFailed, u"GMLX-MODEL-007"_s,
        u"Could not remove cached model `"_s + repositoryID
            + u"`. Check file permissions and whether another process is using it."_s,
        cacheDetails(repositoryID, cacheDirectory, details) };
}

namespace GraniteModelCatalog {

QString ownerNamespace()
{
    return u"brindove"_s;
}

bool isPublished()
{
    // The names are reserved for the models to come; set once they are on the hub.
    return false;
}

const QList<GranitePublishedModel> &models()
{
    // Built on the first call, and C++ guarantees that this happens once even when several threads
    // arrive together. The list lives until the program ends, which is what lets defaultModel
    // return a reference into it.
    static const QList<GranitePublishedModel> catalog = buildCatalog();
    return catalog;
}

// Matches ids only, not aliases; resolve handles both. The entry is returned as a copy, with the
// catalogue's spelling of the id.
std::optional<GranitePublishedModel> model(const QString &repositoryID)
{
    for (const GranitePublishedModel &entry : models())
        if (entry.repositoryID.compare(repositoryID, Qt::CaseInsensitive) == 0)
            return entry;
    return std::nullopt;
}

const GranitePublishedModel &defaultModel(GraniteManagedModelKind kind)
{
    for (const GranitePublishedModel &entry : models())
        if (entry.kind == kind && entry.isDefault)
            return entry;
    // Reaching this is undefined behaviour, not an error that can be caught. Removing the default
    // mark from a kind's last marked entry in buildCatalog would lead here.
    Q_UNREACHABLE();
}

bool isWellFormedRepositoryID(const QString &id)
{
    // split keeps empty parts, so "a//b" gives three pieces and fails the count, while "/b" gives
    // two and fails on its empty first piece.
    const QStringList pieces = id.split(u'/');
    if (pieces.size() != 2)
        return false;
    // The pieces become folder names, so whatever could change the path's meaning is refused: "."
    // and "..", the backslash that separates folders on Windows, and the colon that marks a drive
    // there.
    for (const QString &piece : pieces)
        if (piece.isEmpty() || piece == u"."_s || piece == u".."_s || piece.contains(u'\\') || piece.contains(u':'))
            return false;
    return true;
}

// The catalogue is searched before the form is checked, because an alias has no slash and would
// fail that check. "APACHE-Q8" thus gives the id and entry of apache-q8.
std::pair<QString, std::optional<GranitePublishedModel>> resolve(const QString &name)
{
    for (const GranitePublishedModel &entry : models())
        if (entry.alias.compare(name, Qt::CaseInsensitive) == 0
            || entry.repositoryID.compare(name, Qt::CaseInsensitive) == 0)
            return { entry.repositoryID, entry };
    // An id outside the catalogue is passed on as typed, with no entry, so callers must handle a
    // missing one.
    if (isWellFormedRepositoryID(name))
        return { name, std::nullopt };
    throw GraniteModelManagementError::unknownModel(name);
}

} // namespace GraniteModelCatalog

} // namespace velmora
