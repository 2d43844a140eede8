#include "Platform/Parakeet/ParakeetTokenizer.h"

#include "Platform/Async/Errors.h"

#include <QFile>

#include <sentencepiece_processor.h>

#include <string>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Far above the few hundred kilobytes of a real model.
constexpr qint64 modelLimit = 64 * 1024 * 1024;

} // namespace

ParakeetTokenizer::ParakeetTokenizer(const QString &modelPath)
    : m_processor(std::make_unique<sentencepiece::SentencePieceProcessor>())
{
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(u"%1: cannot be opened: %2"_s.arg(modelPath, file.errorString()));
    if (file.size() > modelLimit)
        throw Error(u"%1: is larger than %2 bytes"_s.arg(modelPath).arg(modelLimit));
    const QByteArray bytes = file.readAll();
    const sentencepiece::util::Status status
        = m_processor->LoadFromSerializedProto(std::string(bytes.constData(), size_t(bytes.size())));
    if (!status.ok() || m_processor->GetPieceSize() < 1)
        throw Error(u"%1: is no SentencePiece model: %2"_s.arg(modelPath, QString::fromStdString(status.ToString())));
}

ParakeetTokenizer::~ParakeetTokenizer() = default;

int ParakeetTokenizer::pieceCount() const
{
    return m_processor->GetPieceSize();
}

QString ParakeetTokenizer::decode(const std::vector<int> &tokens) const
{
    const int count = pieceCount();
    for (const int token : tokens)
        if (token < 0 || token >= count)
            throw Error(u"token %1 is outside the tokenizer's %2 pieces"_s.arg(token).arg(count));
    std::string text;
    const sentencepiece::util::Status status = m_processor->Decode(tokens, &text);
    if (!status.ok())
        throw Error(u"the tokens cannot be detokenized: "_s + QString::fromStdString(status.ToString()));
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace velmora
