#pragma once

#include "Views/ThemedWidgets.h"

#include <QPointer>
#include <QPropertyNotifier>
#include <QWidget>

#include <functional>

namespace velmora {

class EngineFacade;
class Presentation;
class StyledButton;

// "Transcript: <route>", beside the meeting tabs; pressing it opens a popup of the routes that can
// be picked (the unavailable ones dimmed with their reason) and the offered steps along the
// on-device model ladder.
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
    QWidget *popup() const { return m_popup; }

private:
    void follow();
    void open();
    QWidget *buildPopup();

    EngineFacade &m_engine;
    StyledButton *m_summary;
    // Cleared by itself when the popup closes.
    QPointer<QWidget> m_popup;
    std::function<bool()> m_signedIn;
    Notifiers m_notifiers;
};

} // namespace velmora
