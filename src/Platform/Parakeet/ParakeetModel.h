#pragma once

#include "Platform/ParakeetToolkit.h"

#include <QList>
#include <QString>

#include <memory>

namespace velmora {

// The Parakeet model as loaded from the runtime's folder: log-mel features, the FastConformer
// encoder and the duration-aware transducer decoder with its tokenizer. A decode reads the
// stream's context and hands back the next one; the model itself never changes after loading,
// so one instance serves every stream.
class ParakeetModel final
{
public:
    // Reads config.json, model.safetensors and tokenizer.model under `folder`, for `threads`
    // compute threads (half the machine's, at most 8, when 0). Throws Error.
    static std::shared_ptr<const ParakeetModel> load(const QString &folder, int threads = 0);
    ~ParakeetModel();
    Q_DISABLE_COPY_MOVE(ParakeetModel)

    int decoderLayers() const;
    // A fresh context; throws ParakeetToolkitError when the decoder has another layer count.
    std::shared_ptr<const ParakeetDecoderState> initialState(int decoderLayers) const;
    // 16 kHz mono samples: features, encoder, greedy decode from `state`, tokens to text.
    // Throws ParakeetToolkitError for a context this model did not make.
    ParakeetDecodeResult transcribe(const QList<float> &samples, const ParakeetDecoderState &state) const;

    struct Parts;

private:
    explicit ParakeetModel(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
