#pragma once

#include <QObject>

#include <memory>

namespace velmora {

class Presentation;

// A store of its own holding a made-up call at one stage, and the facades over it: what the
// screenshots render the main views with. Nothing of it is saved or sent.
class SampleCall final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleCall)

public:
    enum class Stage { idle, recording, afterCall };

    explicit SampleCall(Stage stage, QObject *parent = nullptr);
    ~SampleCall() override;

    Presentation &presentation() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
