#include "Platform/Parakeet/ParakeetModel.h"

using namespace Qt::StringLiterals;

namespace velmora {

struct ParakeetModel::Parts
{
};

ParakeetModel::ParakeetModel(std::unique_ptr<Parts> parts)
    : m_parts(std::move(parts))
{ }

ParakeetModel::~ParakeetModel() = default;

std::shared_ptr<const ParakeetModel> ParakeetModel::load(const QString &folder)
{
    Q_UNUSED(folder)
    throw ParakeetToolkitError(u"This build can't run the Parakeet model yet."_s);
}

int ParakeetModel::decoderLayers() const
{
    return 0;
}

std::shared_ptr<const ParakeetDecoderState> ParakeetModel::initialState(int) const
{
    throw ParakeetToolkitError(u"This build can't run the Parakeet model yet."_s);
}

ParakeetDecodeResult ParakeetModel::transcribe(const QList<float> &, const ParakeetDecoderState &) const
{
    throw ParakeetToolkitError(u"This build can't run the Parakeet model yet."_s);
}

} // namespace velmora
