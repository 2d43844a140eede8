#pragma once

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The Transcription page: language, engine, on-device model, clean-up passes, vocabulary and the speech pack.
class TranscriptionSettingsFacade final : public QObject
{
    Q_OBJECT

public:
    explicit TranscriptionSettingsFacade(AppState &store, QObject *parent = nullptr);
    ~TranscriptionSettingsFacade() override;

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
};

} // namespace velmora
