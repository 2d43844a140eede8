#pragma once

#include "Models/Suggestion.h"
#include "Presentation/RecordingFacade.h"

#include <QList>
#include <QProperty>
#include <QWidget>

#include <memory>

namespace velmora {

class OverlayController;
class Presentation;

// The menu bar panel: the call's state and main controls, the newest blind-spot card, the
// overlay switch and the ways into the app, for when the main window is hidden.
class MenuBarView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuBarView)

public:
    static constexpr int panelWidth = 268;

    // What a still picture of the panel shows; it does nothing when pressed.
    struct Sample
    {
        RecordingFacade::Phase phase = RecordingFacade::Phase::idle;
        QList<Suggestion> suggestions;
        int elapsedSeconds = 0;
        bool overlayShown = false;
        // The confirmation of a digest copy, shown under its row; none when empty.
        QString digestNotice;
    };

    MenuBarView(Presentation &presentation, OverlayController &overlay, QWidget *parent = nullptr);
    explicit MenuBarView(const Sample &sample, QWidget *parent = nullptr);
    ~MenuBarView() override;

Q_SIGNALS:
    void showMainWindowRequested();
    void settingsRequested();
    void quitRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Shown;
    struct Parts;
    Shown shown() const;
    void build(QBindable<int> elapsed);
    void render();

    Presentation *m_presentation = nullptr;
    OverlayController *m_overlay = nullptr;
    Sample m_sample;
    QProperty<int> m_sampleElapsed;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
