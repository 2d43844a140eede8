#pragma once

#include "Platform/Async/TaskContext.h"
#include "Platform/Whisper/WhisperModelSources.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class ModelHubClient;

namespace whisper {
class WhisperLoadError;
}

// Puts a catalogue model where the runtime loads it. A ggml file is installed as it is published
// (ModelFileInstaller). A checkpoint's files are installed the same way into a folder of their
// own (<repository>/<commit>), then converted into a staging folder beside the model's folder,
// which gets the ggml file and a record of what it was made from, and is renamed into place
// last: a failed, cancelled or killed conversion never leaves a folder that counts as installed,
// and the next conversion of that folder removes what a killed one left beside it.
namespace WhisperModelInstall {

// The ggml file's name in a converted folder, and the record beside it.
QString convertedFileName(); // "ggml-model.bin"
QString recordName(); // "source.json"

// <modelsRoot>/<repository>/<folder>: where the runtime loads the model from.
QString modelFolder(const QString &modelsRoot, const WhisperModelSource &source);
// The ggml file inside a model folder: the published file's name, or convertedFileName().
QString modelFile(const QString &folder, const WhisperModelSource &source);
// <modelsRoot>/<repository>/<commit>: a checkpoint's downloaded files until they are converted.
QString checkpointFolder(const QString &modelsRoot, const WhisperModelSource &source);

// Answers at once, without hashing: a ggml file has its installer's marker; a converted folder
// has its record naming the source's repository, commit and every file's digest, and the ggml
// file the size and modification time the record gives.
bool isInstalled(const QString &modelsRoot, const WhisperModelSource &source);

struct Handlers
{
    // The download's completed share, 0 ... 1, and its bytes so far of the total.
    std::function<void(double)> progress;
    std::function<void(qint64 received, qint64 total)> bytes;
    // The conversion's completed share, 0 ... 1, once the download is whole and verified.
    std::function<void(double)> converting;
    // Before each downloaded file is checked whole against its digest, with the bytes so far.
    std::function<void(qint64 received)> checking;
};

// Installs the model (or finds it installed) and returns modelFolder(). A checkpoint is converted
// off the calling thread; its downloaded files are removed afterwards unless `keepCheckpoint`.
// Throws ModelInstallError, ModelHubError, whisper::WhisperLoadError (a checkpoint the converter
// refuses) or CancellationError.
QCoro::Task<QString> install(TaskContext context, ModelHubClient &hub, WhisperModelSource source, QString modelsRoot,
    Handlers handlers, bool keepCheckpoint = false);

// A model of the user's own: a ggml file as it is, or a checkpoint folder (the files the
// converter reads) converted once into <modelsRoot>/own/<a name from its path>, with a record of
// each file's size and modification time, so that an edited checkpoint is converted again.
// Whether it is ready to load, answered at once: ownModelProblem() finds nothing, and it is a
// file, or a folder whose conversion matches its files as they are now.
bool isOwnModelReady(const QString &modelsRoot, const QString &path);
// The folder the runtime is given for it: the file's folder, or the conversion's.
QString ownModelFolder(const QString &modelsRoot, const QString &path);
// The ggml file to load: the file itself, or the conversion's.
QString ownModelFile(const QString &modelsRoot, const QString &path);
// Why the path can't name a model of the user's own, in a sentence for the user; nothing when it
// can: a full path to a ggml file, or to a folder holding every file the converter reads. Answered
// at once, from the file's first bytes and the folder's listing.
std::optional<QString> ownModelProblem(const QString &path);
// ownModelProblem(), then the whole of the file or folder as the engine checks it when it loads:
// a file as the runtime's loader opens it (WhisperRuntime::check), a folder as the converter reads
// it before it writes (WhisperCheckpointConverter::check). Headers and extents are read, not every
// weight; a sentence for the user saying what is wrong, or nothing. Blocks: not on the main thread.
std::optional<QString> ownModelRefusal(const QString &path);
// The sentence for the file of the user's own at `path` that the loader refused with `error`.
QString ownModelLoadProblem(const QString &path, const whisper::WhisperLoadError &error);
// Converts a checkpoint folder (a ggml file needs nothing). Throws ModelInstallError whose
// message is ownModelProblem()'s or the converter's, or CancellationError.
QCoro::Task<void> prepareOwnModel(
    TaskContext context, QString path, QString modelsRoot, std::function<void(double)> converting);

} // namespace WhisperModelInstall

} // namespace velmora
