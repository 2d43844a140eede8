/*
 * Makes a tiny Whisper checkpoint in memory, writes it to a folder and describes the written files
 * as a model source. The tensor list drives everything about the weights: writeWeights() turns it
 * into entries and streams random values for them to a file, which safetensors() reads back for
 * the in-memory copy. whisperTestCheckpoint() adds the JSON files, whose dimensions must match
 * those tensors, and keeps each result. The size-taking writeCheckpoint() makes the weights anew
 * with padding, so publishCheckpoint() measures and hashes the files on disk, not the kept bytes.
 */
#include "support/WhisperTestCheckpoint.h"

#include "Platform/Speech/SafetensorsWriter.h"
#include "Platform/Whisper/WhisperModelGenerator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

using namespace Qt::StringLiterals;

namespace velmora::test {

namespace {

// The config gives each layer two attention heads, so this must stay divisible by two.
constexpr int width = 16;
// The runtime's window: 30 s of audio make 1500 encoder positions.
constexpr int audioContext = 1500;
// Both the rows of the decoder's position table and max_target_positions in the config, which have
// to agree.
constexpr int textContext = 32;
// The token embedding has a row for each of these ids, though vocab.json names only 0 to 50257.
constexpr int vocabulary = 51865;

// GPT-2's printable stand-in of a byte.
QChar printable(int byte)
{
    // Printable bytes stand for themselves and the rest take code points from 256 up in byte
    // order, so no two bytes share a character. Bytes 0x00 to 0x20 become 256 to 288, which makes
    // a space U+0120, and 0x7F becomes 289; 0xE9 stays as it is.
    static const QList<char16_t> table = [] {
        QList<char16_t> out(256);
        int shifted = 0;
        for (int b = 0; b < 256; ++b) {
            const bool plain = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
            out[b] = char16_t(plain ? b : 256 + shifted++);
        }
        return out;
    }();
    return QChar(table[byte]);
}

// A tensor's name and its shape in elements, outermost dimension first; the element type comes
// from dtypeOf().
struct Tensor
{
    QString name;
    std::vector<int64_t> shape;
};

// The tensors of the hub's layout, as its publisher names them.
std::vector<Tensor> tensors(int melBins)
{
    const int64_t w = width;
    std::vector<Tensor> out {
        { u"model.encoder.embed_positions.weight"_s, { audioContext, w } },
        { u"model.encoder.conv1.weight"_s, { w, melBins, 3 } },
        { u"model.encoder.conv1.bias"_s, { w } },
        { u"model.encoder.conv2.weight"_s, { w, w, 3 } },
        { u"model.encoder.conv2.bias"_s, { w } },
        { u"model.encoder.layer_norm.weight"_s, { w } },
        { u"model.encoder.layer_norm.bias"_s, { w } },
        { u"model.decoder.embed_positions.weight"_s, { textContext, w } },
        { u"model.decoder.embed_tokens.weight"_s, { vocabulary, w } },
        { u"model.decoder.layer_norm.weight"_s, { w } },
        { u"model.decoder.layer_norm.bias"_s, { w } },
    };
    // Adds the tensors of one transformer layer under `prefix`. With `cross` set, as for the
    // decoder, a second attention over the encoder's output gets the same set of tensors as the
    // self-attention.
    const auto block = [&](const QString &prefix, bool cross) {
        QStringList attentions { u"self_attn"_s };
        if (cross)
            attentions << u"encoder_attn"_s;
        for (const QString &attention : attentions) {
            out.push_back({ prefix + attention + u"_layer_norm.weight"_s, { w } });
            out.push_back({ prefix + attention + u"_layer_norm.bias"_s, { w } });
            for (const QString &projection : { u"q_proj"_s, u"k_proj"_s, u"v_proj"_s, u"out_proj"_s }) {
                out.push_back({ prefix + attention + u'.' + projection + u".weight"_s, { w, w } });
                // Whisper's key projection has no bias, unlike the other three.
                if (projection != u"k_proj"_s)
                    out.push_back({ prefix + attention + u'.' + projection + u".bias"_s, { w } });
            }
        }
        out.push_back({ prefix + u"final_layer_norm.weight"_s, { w } });
        out.push_back({ prefix + u"final_layer_norm.bias"_s, { w } });
        // Weights are shaped output by input: fc1 widens 16 to 64 and fc2 brings 64 back to 16.
        out.push_back({ prefix + u"fc1.weight"_s, { 4 * w, w } });
        out.push_back({ prefix + u"fc1.bias"_s, { 4 * w } });
        out.push_back({ prefix + u"fc2.weight"_s, { w, 4 * w } });
        out.push_back({ prefix + u"fc2.bias"_s, { w } });
    };
    // One call a layer: these must match encoder_layers and decoder_layers in the config.
    block(u"model.encoder.layers.0."_s, false);
    block(u"model.decoder.layers.0."_s, true);
    return out;
}

// Matches whole names, so a tensor renamed in tensors() and not here falls back to F32 and its
// half-width case is no longer covered.
QString dtypeOf(const QString &name)
{
    if (name == u"model.encoder.conv2.weight"_s)
        return u"F16"_s;
    if (name == u"model.decoder.layers.0.fc1.weight"_s)
        return u"BF16"_s;
    return u"F32"_s;
}

// The weights, written to `path` as they are made; `padding` bytes more in a tensor the converter
// never reads, so that a file of a published model's size needs no memory of that size.
void writeWeights(const QString &path, int melBins, quint64 padding)
{
    // The writer gets the complete list before any data, and the loop below appends the data in
    // the same order, so each byteCount must equal what is appended for its entry.
    std::vector<SafetensorsWriter::Entry> entries;
    for (const Tensor &tensor : tensors(melBins)) {
        uint64_t count = 1;
        for (const int64_t d : tensor.shape)
            count *= uint64_t(d);
        const QString dtype = dtypeOf(tensor.name);
        // For example, conv1.weight with 80 mel bins has 16 * 80 * 3 = 3840 elements, which is
        // 15360 bytes as F32.
        entries.push_back({ tensor.name, dtype, tensor.shape, count * (dtype == u"F32"_s ? 4 : 2) });
    }
    // Last in the list, so the real tensors draw the same random values with padding as without
    // it.
    if (padding > 0)
        entries.push_back({ u"padding"_s, u"U8"_s, { int64_t(padding) }, padding });
    SafetensorsWriter writer(path, entries);
    // The fixed seed gives the same weights on every call with the same `melBins`.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    for (const SafetensorsWriter::Entry &entry : entries) {
        if (entry.dtype == u"U8"_s) {
            // One random piece of 1 MiB is repeated for the whole padding, so memory use does not
            // grow with its size.
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (qsizetype i = 0; i < piece.size(); ++i)
                piece[i] = char(random());
            for (quint64 left = entry.byteCount; left > 0;) {
                // The last piece is cut to what is left: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
                const qsizetype count = qsizetype(std::min<quint64>(left, quint64(piece.size())));
                writer.append(std::as_bytes(std::span(piece.constData(), size_t(count))));
                left -= quint64(count);
            }
            continue;
        }
        QByteArray bytes(qsizetype(entry.byteCount), Qt::Uninitialized);
        const bool wide = entry.dtype == u"F32"_s;
        for (qsizetype i = 0; i < bytes.size() / (wide ? 4 : 2); ++i) {
            const float value = normal(random);
            if (wide) {
                std::memcpy(bytes.data() + i * 4, &value, 4);
            } else if (entry.dtype == u"F16"_s) {
                const auto half = std::bit_cast<uint16_t>(_Float16(value));
                std::memcpy(bytes.data() + i * 2, &half, 2);
            } else {
                // BF16 is the upper half of an F32, so the shift drops the low mantissa bits
                // without rounding: 1.0f, 0x3F800000, becomes 0x3F80.
                const auto bf16 = uint16_t(std::bit_cast<uint32_t>(value) >> 16);
                std::memcpy(bytes.data() + i * 2, &bf16, 2);
            }
        }
        writer.append(std::as_bytes(std::span(bytes.constData(), size_t(bytes.size()))));
    }
    writer.finish();
}

QByteArray safetensors(int melBins)
{
    // The writer works on a path, hence the detour over a file; the folder is removed on return,
    // once the bytes are in memory.
    QTemporaryDir scratch;
    const QString path = scratch.filePath(u"model.safetensors"_s);
    writeWeights(path, melBins, 0);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QMap<QString, QByteArray> whisperTestCheckpoint(bool listedFilters, int melBins)
{
    // Made once a shape: each takes about a second.
    static QMap<std::pair<bool, int>, QMap<QString, QByteArray>> made;
    // The caller gets an implicitly shared copy, so taking entries out of it, as writeCheckpoint()
    // does, leaves the kept map whole.
    if (const auto found = made.constFind({ listedFilters, melBins }); found != made.constEnd())
        return *found;
    QMap<QString, QByteArray> &files = made[{ listedFilters, melBins }];
    const QJsonObject config { { u"vocab_size"_s, vocabulary }, { u"max_source_positions"_s, audioContext },
        { u"d_model"_s, width }, { u"encoder_attention_heads"_s, 2 }, { u"encoder_layers"_s, 1 },
        { u"max_target_positions"_s, textContext }, { u"decoder_attention_heads"_s, 2 }, { u"decoder_layers"_s, 1 },
        { u"num_mel_bins"_s, melBins }, { u"model_type"_s, u"whisper"_s } };
    files.insert(u"config.json"_s, QJsonDocument(config).toJson());

    QJsonObject preprocessor { { u"feature_size"_s, melBins }, { u"sampling_rate"_s, 16000 } };
    if (listedFilters) {
        // As the hub lists them: one row a frequency bin, one value a filter.
        const std::vector<float> bank = whisper::WhisperModelGenerator::melFilterBank(melBins);
        QJsonArray rows;
        for (int f = 0; f < 201; ++f) {
            QJsonArray row;
            // The bank holds one filter after another, 201 values each, so this transposes it: row
            // 5, filter 2 reads index 2 * 201 + 5 = 407.
            for (int m = 0; m < melBins; ++m)
                row.append(double(bank[size_t(m) * 201 + size_t(f)]));
            rows.append(row);
        }
        preprocessor.insert(u"mel_filters"_s, rows);
    }
    files.insert(u"preprocessor_config.json"_s, QJsonDocument(preprocessor).toJson(QJsonDocument::Compact));

    QJsonObject vocab;
    for (int id = 0; id < 50257; ++id) {
        QString token;
        if (id < 256)
            token = printable(id);
        else if (id % 7 == 0) // a leading space and a byte above ASCII, as many real tokens have
            token = QString(printable(' ')) + u"w"_s + QString::number(id) + printable(0xE9);
        else
            token = u"t"_s + QString::number(id);
        vocab.insert(token, id);
    }
    vocab.insert(u"<|endoftext|>"_s, 50257);
    files.insert(u"vocab.json"_s, QJsonDocument(vocab).toJson(QJsonDocument::Compact));
    files.insert(u"model.safetensors"_s, safetensors(melBins));
    return files;
}

bool writeCheckpoint(const QString &folder, qint64 weightsBytes)
{
    QMap<QString, QByteArray> files = whisperTestCheckpoint();
    // take() also removes the weights from this copy, so the call below writes just the JSON
    // files.
    const qint64 plain = files.take(u"model.safetensors"_s).size();
    if (!writeCheckpoint(folder, files))
        return false;
    // The padding's own header entry makes the file a few dozen bytes longer than asked.
    try {
        // The 80 must equal the default `melBins` that the JSON files were made with. A
        // `weightsBytes` below the plain size gives no padding, and the file keeps its plain size.
        writeWeights(
            QDir(folder).filePath(u"model.safetensors"_s), 80, quint64(std::max<qint64>(weightsBytes - plain, 0)));
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

qint64 catalogueWeightsBytes(const QString &model)
{
    if (const std::optional<WhisperModelSource> listed
        = WhisperModelSource::find(WhisperModelSource::catalogue(), model))
        for (const WhisperModelFile &file : listed->manifest.files)
            if (file.path == u"model.safetensors"_s)
                return file.size.value_or(0);
    return 0;
}

std::optional<WhisperModelSource> publishCheckpoint(
    const QString &folder, qint64 weightsBytes, const QString &model, const QString &repository)
{
    if (!writeCheckpoint(folder, weightsBytes))
        return std::nullopt;
    WhisperModelSource source;
    source.model = model;
    source.format = WhisperModelSource::Format::checkpoint;
    source.manifest = { repository, u"0123456789abcdef0123456789abcdef01234567"_s, u"openai_whisper-"_s + model, {} };
    // Only the names come from the kept checkpoint; the weights on disk may be padded, so size and
    // digest are taken from there.
    for (const QString &path : whisperTestCheckpoint().keys()) {
        QFile file(QDir(folder).filePath(path));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QCryptographicHash digest(QCryptographicHash::Sha256);
        // Reads the file through in pieces, so a large one is not loaded whole.
        digest.addData(&file);
        source.manifest.files.append({ path, file.size(), digest.result().toHex() });
    }
    return source;
}

bool writeCheckpoint(const QString &folder, const QMap<QString, QByteArray> &files)
{
    // An existing folder is fine, and files of the same names in it are overwritten. A failure
    // midway leaves the files written before it.
    if (!QDir().mkpath(folder))
        return false;
    for (auto file = files.begin(); file != files.end(); ++file) {
        QFile out(QDir(folder).filePath(file.key()));
        if (!out.open(QIODevice::WriteOnly) || out.write(*file) != file->size())
            return false;
    }
    return true;
}

} // namespace velmora::test
