#pragma once

#include <QWidget>

#include <memory>

namespace velmora::SentenceEmbeddingScenes {

// The settings' meaning model section part way through its download, after a failed download,
// and ready.
std::unique_ptr<QWidget> downloading();
std::unique_ptr<QWidget> failed();
std::unique_ptr<QWidget> ready();

} // namespace velmora::SentenceEmbeddingScenes
