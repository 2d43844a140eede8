#pragma once

#include "Views/SettingsRows.h"

namespace velmora {

class Presentation;

// The Transcription page: language, engine, on-device model, clean-up passes, vocabulary and the speech pack.
class TranscriptionSettingsTab final : public SettingsPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionSettingsTab)

public:
    explicit TranscriptionSettingsTab(Presentation &presentation, QWidget *parent = nullptr);
    ~TranscriptionSettingsTab() override;

private:
    Presentation &m_presentation;
};

} // namespace velmora
