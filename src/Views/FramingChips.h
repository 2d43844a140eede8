#pragma once

#include "Views/ChipCapsule.h"
#include "Views/ThemedWidgets.h"

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QLineEdit;
class QMenu;

namespace velmora {

class CopilotBlockFacade;
class Presentation;

// What kind of recording this is: the detected kind or the user's override, changed from its menu
// at any time, capture running or not; "Other…" asks for a type of the user's own.
class RecordingContextChip final : public ChipCapsule
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingContextChip)

public:
    explicit RecordingContextChip(Presentation &presentation, QWidget *parent = nullptr);
    ~RecordingContextChip() override;

    // Built afresh from the selection each time it opens.
    QMenu *buildMenu();
    // The custom-type dialog while it is open.
    QDialog *customTypeDialog() const { return m_dialog; }
    void openCustomTypeDialog();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void tintMenuIcons(QMenu *menu) const;

    CopilotBlockFacade &m_block;
    QPointer<QDialog> m_dialog;
    Notifiers m_notifiers;
};

// Asks that the next request carry the whole transcript and everything attached; warns while the
// excerpt is being clipped. Shown only for a model with a large enough context window.
class FullContextChip final : public ChipCapsule
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FullContextChip)

public:
    explicit FullContextChip(Presentation &presentation, QWidget *parent = nullptr);
    ~FullContextChip() override;

private:
    void follow();

    CopilotBlockFacade &m_block;
    Notifiers m_notifiers;
};

// While Socratic mode is on: how many questions the assistant may still ask back.
class SocraticChip final : public ChipCapsule
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SocraticChip)

public:
    explicit SocraticChip(Presentation &presentation, QWidget *parent = nullptr);
    ~SocraticChip() override;

private:
    void follow();

    CopilotBlockFacade &m_block;
    Notifiers m_notifiers;
};

} // namespace velmora
