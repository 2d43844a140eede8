#pragma once

#include <QString>

namespace velmora {

// Converts a streaming Sortformer training archive (.nemo) into the folder the diarizer reads:
// model.safetensors (every tensor the network runs, as f32) and config.json (its sizes). The
// archive is read by NemoArchive, so it runs no code; the folder is written beside its place and
// renamed into it, and an existing one is never written over.
class SortformerArchiveConverter final
{
public:
    // Throws Error naming what is wrong; no folder is left then.
    static void convert(const QString &archive, const QString &folder);
};

} // namespace velmora
