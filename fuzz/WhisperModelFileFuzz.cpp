// The ggml Whisper model loader on a file image in memory: a file it accepts must keep every
// tensor inside the image.
#include "FuzzSupport.h"

#include "Platform/Whisper/WhisperModelFile.h"

using namespace velmora;
using namespace velmora::whisper;

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // A real copy: the loader keeps the image for the model's lifetime.
    const QByteArray image(reinterpret_cast<const char *>(data), qsizetype(size));
    std::shared_ptr<const WhisperModelFile> model;
    try {
        model = WhisperModelFile::fromImage(image);
    } catch (const WhisperLoadError &) {
        return 0;
    }
    const auto *begin = reinterpret_cast<const std::byte *>(image.constData());
    for (const WhisperTensor &tensor : model->tensors()) {
        fuzz::require(tensor.data >= begin && tensor.data + tensor.byteCount <= begin + image.size(),
            "a tensor reaches outside the file");
        fuzz::require(tensor.elementCount() > 0, "a tensor without elements");
    }
    const WhisperHyperparameters &h = model->hyperparameters();
    fuzz::require(model->melFilters().size() == size_t(h.melBins) * WhisperModelFile::fftBins,
        "the mel filters do not match the header");
    return 0;
}
