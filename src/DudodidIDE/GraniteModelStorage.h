#pragma once

#include <QString>

#include <optional>

namespace velmora {

// Where the Granite engine keeps its models: the hub folder (a repository owner/name lives
// below its "models" folder), the hub client's download cache and the compiled-model folder.
// Paths are kept cleaned; the storage never creates or checks a folder.
class GraniteModelStorage final
{
public:
    GraniteModelStorage(const QString &hubDirectory, const std::optional<QString> &downloadCacheDirectory = {},
        const std::optional<QString> &compiledCoreMLDirectory = {});

    const QString &hubDirectory() const { return m_hubDirectory; }
    const std::optional<QString> &downloadCacheDirectory() const { return m_downloadCacheDirectory; }
    const std::optional<QString> &compiledCoreMLDirectory() const { return m_compiledCoreMLDirectory; }
    // hubDirectory + "models"
    QString modelsDirectory() const;

    // Documents/huggingface, ~/.cache/huggingface/hub and <XDG cache>/DudodidIDE/CoreML.
    static GraniteModelStorage platformDefault();
    // The platform folders, each overridden by DUDODID_IDE_HUB_DIRECTORY, HF_HUB_CACHE (else
    // HF_HOME + "hub") and DUDODID_IDE_COREML_CACHE_DIRECTORY. A variable that is empty or, after
    // "~" expansion, not an absolute path counts as unset. Read anew on every call.
    static GraniteModelStorage defaultStorage();

    friend bool operator==(const GraniteModelStorage &, const GraniteModelStorage &) = default;

private:
    QString m_hubDirectory;
    std::optional<QString> m_downloadCacheDirectory;
    std::optional<QString> m_compiledCoreMLDirectory;
};

} // namespace velmora
