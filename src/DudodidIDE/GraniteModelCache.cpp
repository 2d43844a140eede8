/*
 * Judges from its files whether a model folder is complete, adds up the space it and its caches
 * take, and lists the outcome. A folder path goes to detectedKind, which picks a candidate kind
 * from the configuration and then confirms it against the Core ML package or the safetensors
 * header; state, isDownloaded and downloadedModels rest on that answer. The validators report in
 * text, and for Core ML one particular text stands for success. Where a path is built from a
 * repository id, the id's form is checked first. Nothing is kept between calls, so every answer
 * reflects the disk at that moment.
 */
#include "DudodidIDE/GraniteModelCache.h"

#include "DudodidIDE/GraniteCoreMLCompiledCache.h"
#include "DudodidIDE/GraniteCoreMLModelConfiguration.h"
#include "DudodidIDE/GraniteJson.h"
#include "DudodidIDE/GraniteModelStorage.h"
#include "Platform/Async/Errors.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <exception>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr std::array<std::pair<GraniteModelCacheState, const char16_t *>, 3> stateNames { {
    { GraniteModelCacheState::absent, u"absent" },
    { GraniteModelCacheState::partial, u"partial" },
    { GraniteModelCacheState::downloaded, u"downloaded" },
} };

// The header length is read from the weights file itself, so it is held to 64 MiB (67108864 bytes)
// before that much is read into memory.
constexpr qint64 maximumHeader = 64 * 1024 * 1024;
// One byte over 100 MiB, compared with >=, so a blob of 104857600 bytes is refused and one of
// 104857601 passes.
constexpr qint64 minimumWeightBlob = 100 * 1024 * 1024 + 1;
// Doubles as the success signal: coreMLDetails returns it only after its last check, and
// detectedKind compares against it. Any other text means failure, so a failure must not reuse this
// wording.
const auto validCoreML = u"required files and configuration are valid"_s;
const auto packageFault = u"invalid_coreml=model_package is absent, unsafe, or not an mlpackage"_s;
const auto notAnObject = u"invalid_safetensors=header is truncated or is not a JSON object"_s;

// The order here is the order in which missing names appear in a "missing_files=" text.
QStringList requiredFiles(GraniteManagedModelKind kind)
{
    switch (kind) {
    case GraniteManagedModelKind::speech:
        return { u"model.safetensors"_s, u"config.json"_s, u"tokenizer.json"_s };
    case GraniteManagedModelKind::punctuation:
        return { u"model.safetensors"_s, u"mlx_config.json"_s, u"tokenizer.json"_s };
    // Leaves the switch for the return below it, which also gives the function a result on every
    // path.
    case GraniteManagedModelKind::coreMLSpeech:
        break;
    }
    return { u"coreml_config.json"_s, u"config.json"_s, u"tokenizer.json"_s };
}

// Names that must be top-level keys of the safetensors header. Any kind but speech gets the
// punctuation names; the callers here deal with Core ML before they reach the header check.
QStringList requiredTensors(GraniteManagedModelKind kind)
{
    if (kind == GraniteManagedModelKind::speech)
        return { u"encoder.input_linear.weight"_s, u"encoder.out.weight"_s };
    return { u"embeddings.word.weight"_s, u"decoder.post.1.weight"_s };
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Tests presence alone: an empty file counts as there, while a link whose target is gone counts as
// missing. The order of `names` is kept.
QStringList missingIn(const QString &folder, const QStringList &names)
{
    QStringList missing;
    for (const QString &name : names)
        if (!exists(folder + u"/"_s + name))
            missing.append(name);
    return missing;
}

// A model folder's configuration files are a few kilobytes; a downloaded folder could hold
// anything, so none is read whole past this.
constexpr qint64 maximumConfiguration = 16 * 1024 * 1024;

} // namespace

QByteArray GraniteModelCache::configurationBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QFileInfo(path).fileName() + u" cannot be read: "_s + file.errorString());
    // Checked before readAll, so an oversized file costs no memory. Exactly 16777216 bytes still
    // passes.
    if (file.size() > maximumConfiguration)
        throw Error(QFileInfo(path).fileName() + u" is larger than 16 MiB"_s);
    return file.readAll();
}

namespace {

// The JSON object in a small file, or none for anything unreadable, too large or not an object.
std::optional<QJsonObject> objectIn(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = GraniteModelCache::configurationBytes(path);
    } catch (const Error &) {
        return std::nullopt;
    }
    // Malformed JSON gives a null document, for which isObject is false, so the one test below
    // covers both bad syntax and a top-level array.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// The match is exact, case included. An unreadable file, a missing key and a value that is not a
// string all give false.
bool textIs(const QString &path, const QString &key, const QString &expected)
{
    const std::optional<QJsonObject> object = objectIn(path);
    return object && object->value(key).isString() && object->value(key).toString() == expected;
}

// Full-width forms count as hexadecimal digits too.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')
        || (u >= u'\uFF10' && u <= u'\uFF19') || (u >= u'\uFF21' && u <= u'\uFF26')
        || (u >= u'\uFF41' && u <= u'\uFF46');
}

// Runs its checks in order of dependence and returns the text for the first that fails: files
// present, configuration readable, values in range, package found, package files present, weights
// large enough. Each stage relies on the ones before it, so they cannot be reordered freely.
QString coreMLDetails(const QString &folder)
{
    const QStringList missing = missingIn(folder, requiredFiles(GraniteManagedModelKind::coreMLSpeech));
    if (!missing.isEmpty())
        return u"missing_files="_s + missing.join(u","_s);
    GraniteCoreMLModelConfiguration c;
    try {
        c = GraniteCoreMLModelConfiguration::read(folder);
    } catch (const Error &error) {
        return u"invalid_coreml=configuration_decode_failed; error="_s + error.message();
    }
    // Tests only the form of the digest: 64 characters, each one a hexadecimal digit.
    const bool hexDigest
        = c.weightSha256.size() == 64 && std::all_of(c.weightSha256.cbegin(), c.weightSha256.cend(), isHexDigit);
    // Written as !(x > 0) rather than x <= 0 so that a NaN duration is refused too, since every
    // ordering comparison with NaN is false.
    if (c.modelType != u"granite_speech5_coreml_ctc"_s || c.backend != u"coreml"_s || c.featureFrames < 1
        || c.outputFrames < 1 || !(c.audioSeconds > 0) || c.quantization.bits < 1 || !hexDigest)
        return u"invalid_coreml=configuration_values; model_type=%1; backend=%2; feature_frames=%3; output_frames=%4; weight_sha256_length=%5"_s
            .arg(c.modelType, c.backend)
            .arg(c.featureFrames)
            .arg(c.outputFrames)
            .arg(c.weightSha256.size());
    // Without a relative path, the package named by the folder's own coreml_config.json is looked
    // up.
    const std::optional<QString> package = GraniteModelCache::coreMLPackagePath(folder, std::nullopt);
    if (!package)
        return packageFault;
    const QStringList packageFiles = { u"Manifest.json"_s, u"Data/com.apple.CoreML/model.mlmodel"_s,
        u"Data/com.apple.CoreML/weights/weight.bin"_s };
    const QStringList missingPackage = missingIn(*package, packageFiles);
    if (!missingPackage.isEmpty())
        return u"invalid_coreml=missing_package_files; files="_s + missingPackage.join(u","_s);
    // Presence was settled just above, so a small size here means a file that exists but holds too
    // little, such as a placeholder or a download cut short.
    const qint64 blob = QFileInfo(*package + u"/Data/com.apple.CoreML/weights/weight.bin"_s).size();
    if (blob >= minimumWeightBlob)
        return validCoreML;
    return u"invalid_coreml=weight_blob_too_small; bytes=%1"_s.arg(blob);
}

} // namespace

QString rawValue(GraniteModelCacheState state)
{
    return granite_json::nameIn(stateNames, state);
}

std::optional<GraniteModelCacheState> graniteModelCacheStateFromRawValue(const QString &raw)
{
    return granite_json::valueIn<GraniteModelCacheState>(stateNames, raw);
}

QJsonObject GraniteCachedModel::toJson() const
{
    QJsonObject object { { u"repositoryID"_s, repositoryID }, { u"kind"_s, rawValue(kind) },
        { u"directory"_s, QUrl::fromLocalFile(directory).toString() }, { u"sizeBytes"_s, sizeBytes },
        { u"compiledCacheBytes"_s, compiledCacheBytes }, { u"downloadCacheBytes"_s, downloadCacheBytes } };
    // Absent optionals are left out rather than written as null, because fromJson reads a missing
    // key as none but refuses a null.
    if (catalogAlias)
        object.insert(u"catalogAlias"_s, *catalogAlias);
    object.insert(u"state"_s, rawValue(state));
    if (stateDetails)
        object.insert(u"stateDetails"_s, *stateDetails);
    return object;
}

// All or nothing: one missing, mistyped or unknown value rejects the whole record, so a caller
// never sees a half-filled model.
std::optional<GraniteCachedModel> GraniteCachedModel::fromJson(const QJsonObject &object)
{
    for (const QString &key : { u"repositoryID"_s, u"kind"_s, u"directory"_s, u"state"_s })
        if (!object.value(key).isString())
            return std::nullopt;
    const std::optional<qint64> size = granite_json::integer<qint64>(object.value(u"sizeBytes"_s));
    const std::optional<qint64> compiled = granite_json::integer<qint64>(object.value(u"compiledCacheBytes"_s));
    const std::optional<qint64> download = granite_json::integer<qint64>(object.value(u"downloadCacheBytes"_s));
    const std::optional<GraniteManagedModelKind> kind
        = graniteManagedModelKindFromRawValue(object.value(u"kind"_s).toString());
    const std::optional<GraniteModelCacheState> state
        = graniteModelCacheStateFromRawValue(object.value(u"state"_s).toString());
    const QUrl directory(object.value(u"directory"_s).toString());
    // A missing key gives none and leaves `ok` alone; a key that is present with anything but a
    // string clears `ok`. The lambda never sets `ok` to true, so an earlier failure stands.
    const auto optionalText = [&](const QString &key, bool &ok) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return std::nullopt;
        ok = ok && value.isString();
        return value.toString();
    };
    // Must be computed before the two optionalText calls, which can only lower it. The directory
    // has to be a file URL: a bare path such as "/models/a/b" has no scheme and is refused.
    bool ok = size && compiled && download && kind && state && directory.isLocalFile();
    const std::optional<QString> alias = optionalText(u"catalogAlias"_s, ok);
    const std::optional<QString> details = optionalText(u"stateDetails"_s, ok);
    if (!ok)
        return std::nullopt;
    // Values are given by position, in the order the struct declares its fields, so a change to
    // that order has to be made here as well.
    return GraniteCachedModel { object.value(u"repositoryID"_s).toString(), *kind, directory.toLocalFile(), *size,
        *compiled, *download, alias, *state, details };
}

namespace GraniteModelCache {

QString rootDirectory(const GraniteModelStorage &storage)
{
    return storage.modelsDirectory();
}

QString directory(const QString &repositoryID, const GraniteModelStorage &storage)
{
    // The check also keeps the result two levels below the root: with "." and ".." refused as
    // pieces, cleanPath has nothing in the id with which to climb out.
    if (!GraniteModelCatalog::isWellFormedRepositoryID(repositoryID))
        throw GraniteModelManagementError::invalidRepositoryID(repositoryID);
    return QDir::cleanPath(rootDirectory(storage) + u"/"_s + repositoryID);
}

// Passing no kind accepts whichever complete model is found. A folder with a complete speech
// model, asked about as punctuation, is partial rather than absent, because something does stand
// there.
GraniteModelCacheState state(const QString &folder, std::optional<GraniteManagedModelKind> kind)
{
    if (!exists(folder))
        return GraniteModelCacheState::absent;
    const std::optional<GraniteManagedModelKind> detected = detectedKind(folder);
    if (!detected)
        return GraniteModelCacheState::partial;
    return !kind || *kind == *detected ? GraniteModelCacheState::downloaded : GraniteModelCacheState::partial;
}

GraniteModelCacheState state(
    const QString &repositoryID, std::optional<GraniteManagedModelKind> kind, const GraniteModelStorage &storage)
{
    // Answers before directory() can throw, so callers may pass an unchecked id.
    if (!GraniteModelCatalog::isWellFormedRepositoryID(repositoryID))
        return GraniteModelCacheState::absent;
    return state(directory(repositoryID, storage), kind);
}

bool isDownloaded(
    const QString &repositoryID, std::optional<GraniteManagedModelKind> kind, const GraniteModelStorage &storage)
{
    return state(repositoryID, kind, storage) == GraniteModelCacheState::downloaded;
}

// Tries Core ML first, then the two safetensors kinds. A folder that fails the Core ML checks is
// not given up: it may still qualify by its safetensors files.
std::optional<GraniteManagedModelKind> detectedKind(const QString &folder)
{
    // The existence test comes first so that folders without this file skip the full Core ML
    // validation.
    if (exists(folder + u"/coreml_config.json"_s)
        && cacheValidationDetails(folder, GraniteManagedModelKind::coreMLSpeech) == validCoreML)
        return GraniteManagedModelKind::coreMLSpeech;
    if (!exists(folder + u"/model.safetensors"_s) || !exists(folder + u"/tokenizer.json"_s))
        return std::nullopt;
    std::optional<GraniteManagedModelKind> candidate;
    // mlx_config.json is consulted first, so if both configurations match, the folder is taken as
    // punctuation.
    if (textIs(folder + u"/mlx_config.json"_s, u"architecture"_s, u"bert-punctuation-capitalization-segmentation"_s))
        candidate = GraniteManagedModelKind::punctuation;
    else if (textIs(folder + u"/config.json"_s, u"model_type"_s, u"granite_speech5_ctc"_s))
        candidate = GraniteManagedModelKind::speech;
    // A returned text is a problem, so having a value means refusal. The other kind is not tried
    // after a candidate fails here.
    if (!candidate || safetensorsValidationDetails(folder + u"/model.safetensors"_s, *candidate))
        return std::nullopt;
    return candidate;
}

QString cacheValidationDetails(const QString &folder, GraniteManagedModelKind kind)
{
    if (kind == GraniteManagedModelKind::coreMLSpeech)
        return coreMLDetails(folder);
    const QStringList missing = missingIn(folder, requiredFiles(kind));
    if (!missing.isEmpty())
        return u"missing_files="_s + missing.join(u","_s);
    if (const std::optional<QString> problem = safetensorsValidationDetails(folder + u"/model.safetensors"_s, kind))
        return *problem;
    // Reached when the files are there and the header is sound, so the configuration is what
    // remains to explain a refusal. It is not read here: the text presumes that detectedKind has
    // already turned the folder down, as it has in downloadedModels.
    return u"required files exist but configuration architecture or model kind is invalid"_s;
}

// A safetensors file starts with an 8-byte little-endian length, then that many bytes of JSON
// naming the tensors, then the tensor data. Only the first two parts are read, so the cost does
// not grow with the weights.
std::optional<QString> safetensorsValidationDetails(const QString &path, GraniteManagedModelKind kind)
{
    QFile file(path);
    const auto unreadable
        = [&](const QString &error) -> QString { return u"invalid_safetensors=unreadable; error="_s + error; };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const QByteArray length = file.read(8);
    if (length.size() < 8)
        return u"invalid_safetensors=missing 8-byte header length"_s;
    const quint64 n = qFromLittleEndian<quint64>(length.constData());
    const qint64 size = file.size();
    // Compares n with size - 8 instead of n + 8 with size, since the sum could wrap for a huge n;
    // the size < 8 test keeps the subtraction from going negative. A 1000-byte file that claims a
    // 993-byte header is refused, as only 992 bytes follow the length; a claim of 992 passes.
    if (n < 1 || n > quint64(maximumHeader) || size < 8 || quint64(size - 8) < n)
        return u"invalid_safetensors=header_length_%1; file_bytes=%2"_s.arg(n).arg(size);
    // The cast cannot overflow, as n is at most maximumHeader by now. A read may still come up
    // short, hence the test after it.
    const QByteArray header = file.read(qint64(n));
    if (header.size() < qint64(n))
        return notAnObject;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(header, &error);
    // Asked before isObject because a failed parse would fail that test too, and the parser's own
    // reason would be lost.
    if (error.error != QJsonParseError::NoError)
        return unreadable(error.errorString());
    if (!document.isObject())
        return notAnObject;
    // Gathers every absent tensor before reporting, so one message names them all.
    QStringList missing;
    for (const QString &tensor : requiredTensors(kind))
        if (!document.object().contains(tensor))
            missing.append(tensor);
    if (!missing.isEmpty())
        return u"invalid_safetensors=missing_required_tensors; tensors="_s + missing.join(u","_s);
    return std::nullopt;
}

std::optional<QString> coreMLPackagePath(const QString &folder, const std::optional<QString> &relativePath)
{
    const QString base = QDir::cleanPath(folder);
    QString relative;
    if (relativePath) {
        relative = *relativePath;
    } else {
        const std::optional<QJsonObject> configuration = objectIn(base + u"/coreml_config.json"_s);
        // An unreadable configuration becomes a null value, which fails the isString test just
        // like a missing or mistyped entry.
        const QJsonValue package
            = configuration ? GraniteCoreMLModelConfiguration::field(*configuration, u"model_package"_s) : QJsonValue();
        if (!package.isString())
            return std::nullopt;
        relative = package.toString();
    }
    // Any ".." part is refused, even one that would stay inside, such as "a/../b.mlpackage". A
    // name that merely contains two dots, such as "a..b.mlpackage", is not affected.
    if (relative.startsWith(u'/') || relative.split(u'/', Qt::SkipEmptyParts).contains(u".."_s))
        return std::nullopt;
    const QString candidate = QDir::cleanPath(base + u"/"_s + relative);
    // The slash after the base matters: without it "/m/ab" would pass as lying inside "/m/a".
    // cleanPath has already dropped any trailing slash, so suffix() sees the package's name; the
    // comparison with "mlpackage" respects case.
    if (!candidate.startsWith(base + u"/"_s) || QFileInfo(candidate).suffix() != u"mlpackage"_s
        || !QFileInfo(candidate).isDir())
        return std::nullopt;
    return candidate;
}

// The order decides when an id has both words: "x/punctuation-coreml" is taken as punctuation. An
// id with neither is taken as speech.
GraniteManagedModelKind inferredKind(const QString &repositoryID)
{
    if (repositoryID.contains(u"punctuation"_s, Qt::CaseInsensitive))
        return GraniteManagedModelKind::punctuation;
    if (repositoryID.contains(u"coreml"_s, Qt::CaseInsensitive))
        return GraniteManagedModelKind::coreMLSpeech;
    return GraniteManagedModelKind::speech;
}

// A folder that does not exist yields no entries and so a size of 0, which lets callers skip an
// existence test.
qint64 directorySize(const QString &folder)
{
    qint64 total = 0;
    QDirIterator entries(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo info = entries.nextFileInfo();
        // isFile looks through links, so the second test is what keeps a linked file from being
        // counted as well as its target.
        if (info.isFile() && !info.isSymLink())
            total += info.size();
    }
    return total;
}

QStringList downloadCacheLocations(const QString &repositoryID, const GraniteModelStorage &storage)
{
    if (!GraniteModelCatalog::isWellFormedRepositoryID(repositoryID))
        throw GraniteModelManagementError::invalidRepositoryID(repositoryID);
    if (!storage.downloadCacheDirectory())
        return {};
    const QString cache = QDir::cleanPath(*storage.downloadCacheDirectory());
    // Works on a copy, since replace changes its string in place. "owner/name" becomes
    // "models--owner--name".
    const QString folder = u"models--"_s + QString(repositoryID).replace(u'/', u"--"_s);
    return { cache + u"/"_s + folder, cache + u"/.metadata/"_s + folder };
}

bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink is what lets such a
    // link be found and deleted.
    if (!info.exists() && !info.isSymLink())
        return false;
    // isDir is true for a link to a folder as well; excluding links sends them to QFile::remove,
    // which deletes the link itself. removeRecursively carries on past entries it cannot delete,
    // so a failure may leave the folder partly emptied.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        throw Error(u"%1 could not be deleted"_s.arg(path));
    return true;
}

qint64 downloadCacheSize(const QString &repositoryID, const GraniteModelStorage &storage)
{
    // Turns the exception that downloadCacheLocations throws for a malformed id into a size of 0.
    if (!GraniteModelCatalog::isWellFormedRepositoryID(repositoryID))
        return 0;
    qint64 total = 0;
    for (const QString &location : downloadCacheLocations(repositoryID, storage))
        total += directorySize(location);
    return total;
}

qint64 compiledCacheSize(const QString &folder, GraniteManagedModelKind kind, const GraniteModelStorage &storage)
{
    if (kind != GraniteManagedModelKind::coreMLSpeech || !storage.compiledCoreMLDirectory())
        return 0;
    const std::optional<QString> package = coreMLPackagePath(folder, std::nullopt);
    return package ? GraniteCoreMLCompiledCache::compiledModelCacheSize(*package, *storage.compiledCoreMLDirectory())
                   : 0;
}

// Works in two passes. The first takes any folder that detectedKind accepts, in the catalogue or
// not; the second adds catalogue models whose folder exists but was not accepted. An incomplete
// folder unknown to the catalogue is therefore not listed.
QList<GraniteCachedModel> downloadedModels(const GraniteModelStorage &storage)
{
    const QDir models(rootDirectory(storage));
    if (!models.exists())
        return {};
    const auto folders = [](const QDir &dir) {
        return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    };
    // Leaves `state` at its default, downloaded; the second pass overwrites it. Folder names from
    // disk may form a malformed id, which is harmless here because downloadCacheSize answers 0 for
    // one.
    const auto record = [&](const QString &id, GraniteManagedModelKind kind, const QString &folder) {
        GraniteCachedModel model;
        model.repositoryID = id;
        model.kind = kind;
        model.directory = folder;
        model.sizeBytes = directorySize(folder);
        model.compiledCacheBytes = compiledCacheSize(folder, kind, storage);
        model.downloadCacheBytes = downloadCacheSize(id, storage);
        if (const std::optional<GranitePublishedModel> entry = GraniteModelCatalog::model(id))
            model.catalogAlias = entry->alias;
        return model;
    };
    QList<GraniteCachedModel> found;
    QSet<QString> seen;
    for (const QString &owner : folders(models)) {
        const QDir ownerFolder(models.filePath(owner));
        for (const QString &name : folders(ownerFolder)) {
            const QString folder = ownerFolder.filePath(name);
            if (const std::optional<GraniteManagedModelKind> kind = detectedKind(folder)) {
                found.append(record(owner + u"/"_s + name, *kind, folder));
                // Kept in lower case because the catalogue matches ids without regard to case. On
                // a file system that ignores case, a differently spelled folder would otherwise
                // appear in both passes.
                seen.insert((owner + u"/"_s + name).toLower());
            }
        }
    }
    for (const GranitePublishedModel &entry : GraniteModelCatalog::models()) {
        // The form check also keeps directory() below from throwing.
        if (seen.contains(entry.repositoryID.toLower())
            || !GraniteModelCatalog::isWellFormedRepositoryID(entry.repositoryID))
            continue;
        const QString folder = directory(entry.repositoryID, storage);
        if (!exists(folder))
            continue;
        GraniteCachedModel model = record(entry.repositoryID, entry.kind, folder);
        model.state = GraniteModelCacheState::partial;
        model.stateDetails = cacheValidationDetails(folder, entry.kind);
        found.append(model);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so ids that compare equal keep their order: complete models, added first, stay ahead
    // of partial ones.
    std::stable_sort(found.begin(), found.end(), [&](const GraniteCachedModel &a, const GraniteCachedModel &b) {
        return collator.compare(a.repositoryID, b.repositoryID) < 0;
    });
    return found;
}

} // namespace GraniteModelCache

} // namespace velmora
