#pragma once

#include "Views/ThemedWidgets.h"

#include "Presentation/EngineFacade.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace velmora {

class Presentation;
class StyledButton;
class ThemedLabel;

// What the route popup holds: one row per route that can be offered, the hint under them and the
// steps along the on-device model ladder. It follows the store in place, so the focused row keeps
// its focus across a pick. A popup window under the summary; the screenshots lay it out inline.
class RecognitionPopup final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecognitionPopup)

public:
    static constexpr int width = 300;

    RecognitionPopup(EngineFacade &engine, QWidget *parent, Qt::WindowFlags flags = Qt::Popup);
    ~RecognitionPopup() override;

    // Keyboard focus on the chosen route's row, or the first that can be picked.
    void focusSelection();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Step
    {
        QWidget *block = nullptr;
        StyledButton *button = nullptr;
        ThemedLabel *caution = nullptr;
    };

    void follow();
    void rebuildRows(const QList<EngineOption> &options);
    static void showStep(const Step &step, const LocalModelStep &offer);

    EngineFacade &m_engine;
    QWidget *m_rowsHolder;
    QList<EngineOption::Engine> m_rowEngines;
    QList<QAbstractButton *> m_rows;
    ThemedLabel *m_hint;
    Step m_boost;
    Step m_reduce;
    Notifiers m_notifiers;
};

// "Transcript: <route>", beside the meeting tabs; pressing it opens a popup of the routes that can
// be picked (the unavailable ones dimmed with their reason) and the offered steps along the
// on-device model ladder. The popup stays open across picks and follows the store in place.
class RecognitionControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecognitionControl)

public:
    explicit RecognitionControl(Presentation &presentation, QWidget *parent = nullptr);
    ~RecognitionControl() override;

    StyledButton *summary() const { return m_summary; }
    bool isExpanded() const { return m_popup != nullptr; }
    // The popup while it is open.
    QWidget *popup() const { return m_popup.data(); }
    // Opens the popup under the summary, as a press of the summary does.
    void open();

private:
    void follow();

    EngineFacade &m_engine;
    StyledButton *m_summary;
    // Cleared by itself when the popup closes.
    QPointer<RecognitionPopup> m_popup;
    Notifiers m_notifiers;
};

} // namespace velmora
