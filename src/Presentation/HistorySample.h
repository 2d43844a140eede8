#pragma once

#include <QObject>

#include <memory>

namespace velmora {

class Presentation;

// A store with made-up saved calls for the screenshots of the home screen's history: calls of
// the current account while idle, the same while a call is live with past calls suggested for
// it (one attached), with one of them opened into the workspace, with one of them still waiting
// for its words from its kept audio, or no saved call at all.
class HistorySample final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistorySample)

public:
    enum class Scene { idle, live, restored, awaitingWords, empty };

    explicit HistorySample(Scene scene, QObject *parent = nullptr);
    ~HistorySample() override;

    Presentation &presentation() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
