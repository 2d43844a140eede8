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
    // The last two: a silent call the idle guard noticed or paused, on a session that expired or
    // was missing at launch.
    enum class Stage { idle, recording, afterCall, silentCall, silencePaused };

    // What the decisions footer shows: the ledger not loaded yet, read with nothing filed, not
    // reachable, or two filed decisions and one kept on this machine (listed, or folded away).
    enum class LedgerSample { notLoaded, nothingFiled, unreachable, filed, filedFolded };

    explicit SampleCall(Stage stage, QObject *parent = nullptr);
    ~SampleCall() override;

    Presentation &presentation() const;
    // Puts the footer's ledger in that state; call it once the footer's own read has ended (the
    // sample has no account, so that read finds the user signed out).
    void setLedgerSample(LedgerSample sample);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
