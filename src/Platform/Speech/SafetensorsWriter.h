#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

// Writes a safetensors file: its header first, from every tensor's name, type and size, then
// each tensor's bytes in the order given, streamed (no tensor needs to be held whole).
class SafetensorsWriter final
{
public:
    struct Entry
    {
        QString name;
        QString dtype; // "F32", "F16", "BF16", "U8", ...
        std::vector<int64_t> shape;
        uint64_t byteCount = 0;
    };

    // Throws Error when the file cannot be written.
    SafetensorsWriter(const QString &path, std::vector<Entry> entries);
    ~SafetensorsWriter();

    // Bytes of the tensors in order; a tensor may arrive in several pieces.
    void append(std::span<const std::byte> bytes);
    // Checks every tensor got its bytes, flushes and syncs the file.
    void finish();
    uint64_t headerBytes() const { return m_headerBytes; }

private:
    QFile m_file;
    uint64_t m_expected = 0, m_written = 0, m_headerBytes = 0;
};

// A folder written beside its final place and renamed into it: a failed or cancelled write
// leaves nothing behind, and an existing folder is never written over.
class StagingFolder final
{
public:
    // Throws Error when `target` exists or its parent cannot hold the staging folder.
    explicit StagingFolder(const QString &target);
    ~StagingFolder();

    QString filePath(const QString &name) const;
    // Renames the staging folder to the target; throws Error when that fails.
    void commit();

    // Removes the staging folders of `target` that a write killed midway left beside it
    // (".<name>-XXXXXX"), except those this process is writing; nothing else. Returns how many.
    static int sweep(const QString &target);

private:
    QString m_target;
    std::unique_ptr<QTemporaryDir> m_staging;
    QString m_claimed; // its resolved path, spared by sweep()
};

// Writes `bytes` to a file, synced; throws Error.
void writeSyncedFile(const QString &path, std::span<const std::byte> bytes);

} // namespace velmora
