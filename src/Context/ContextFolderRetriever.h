#pragma once

#include "Context/ContextFolder.h"

#include <QList>
#include <QString>

namespace velmora {

// The few files of the attached folders that best match one question, rendered as one bounded
// block: a header naming the folder and the file, then an excerpt that starts shortly before the
// question's first word in it. Without usable words, readme, overview and index files and files
// near the top of a folder come first. Pure; never fails.
namespace ContextFolderRetriever {

// Empty when a limit is below 1, there are no folders or nothing can be rendered. The limits are
// lowered to 12,000 characters and 6 files.
QString render(const QList<ContextFolder> &folders, const QString &query, int characterLimit, int fileLimit);

// A fingerprint of the text's content, the same in every run (64-bit FNV-1a over its UTF-8
// bytes), by which the folder scan and the rendering recognise repeated files.
quint64 stableFingerprint(const QString &text);

} // namespace ContextFolderRetriever

} // namespace velmora
