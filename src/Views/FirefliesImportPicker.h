#pragma once

#include "Models/HistoryImport/FirefliesPastCalls.h"

#include <QAbstractButton>
#include <QDialog>

#include <functional>

class QVBoxLayout;

namespace velmora {

class FirefliesPickerFacade;
class SymbolView;

// One listed meeting of the picker: its title and what is known of it; a click imports it. A
// disabled row never highlights.
class FirefliesMeetingRow final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirefliesMeetingRow)

public:
    FirefliesMeetingRow(const FirefliesPastCalls::MeetingSummary &meeting, bool disabled,
        std::function<void()> onImport, QWidget *parent = nullptr);
    ~FirefliesMeetingRow() override;

    bool isHovering() const { return m_hovering; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);

    SymbolView *m_symbol;
    bool m_hovering = false;
};

// The sheet that lists the recent meetings of the meeting-notes connector and imports one of them
// as a saved call, which then opens. It starts no listing itself: whoever opens it asks the store.
class FirefliesImportPicker final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirefliesImportPicker)

public:
    explicit FirefliesImportPicker(FirefliesPickerFacade &facade, QWidget *parent = nullptr);
    ~FirefliesImportPicker() override;

private:
    void rebuild();

    FirefliesPickerFacade &m_facade;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    bool m_rebuildPending = false;
};

} // namespace velmora
