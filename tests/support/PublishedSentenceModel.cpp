/*
 * Runs the app's own installer against the tests' model cache, blocks until it finishes, and hands
 * back the installed folder or the reason there is none.
 */
#include "support/PublishedSentenceModel.h"

#include "Platform/ModelHubClient.h"
#include "Platform/TextEmbedding/SentenceEmbeddingModel.h"
#include "support/RealWhisperModels.h"
#include "support/RunAsync.h"

#include <QDir>
#include <QNetworkAccessManager>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace velmora::test {

// `why` must not be null: it is written on success too, then with an empty string.
std::optional<QString> publishedSentenceModel(QString *why)
{
    // The lambda runs on the first call alone, so a failure is kept as well: later calls return
    // the same reason without another attempt.
    static const auto made = [] {
        std::pair<std::optional<QString>, QString> result;
        const QString root = modelCacheRoot() + u"/sentence-embedding"_s;
        QDir().mkpath(root);
        // Only the notice depends on this check; the installer runs either way and yields the
        // folder.
        if (!SentenceEmbeddingModel::isInstalled(root))
            std::fprintf(stderr, "[real models] fetching %s at %s\n",
                qUtf8Printable(SentenceEmbeddingModel::manifest().repository),
                qUtf8Printable(SentenceEmbeddingModel::manifest().revision));
        QNetworkAccessManager network;
        ModelHubClient hub(network);
        try {
            result.first
                = runAsync(SentenceEmbeddingModel::install(TaskContext(), hub, root, {}), std::chrono::minutes(20));
        } catch (const Error &error) {
            result.second = error.message();
        } catch (const RunTimedOut &) {
            result.second = u"the model hub did not answer in time"_s;
        }
        return result;
    }();
    *why = made.second;
    return made.first;
}

} // namespace velmora::test
