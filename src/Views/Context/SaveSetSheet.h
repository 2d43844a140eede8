#pragma once

#include <QDialog>

class QLineEdit;

namespace velmora {

class ContextFacade;
class StyledButton;

// The window-modal sheet that saves the call's files and notes as a named, reusable set. It keeps
// only the typed name; "Save" hands it to the store and closes, "Cancel" only closes.
class SaveSetSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveSetSheet)

public:
    static constexpr int sheetWidth = 420;

    explicit SaveSetSheet(ContextFacade &context, QWidget *parent = nullptr);
    ~SaveSetSheet() override;

    QLineEdit *nameField() const { return m_name; }
    StyledButton *saveButton() const { return m_save; }
    StyledButton *cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ContextFacade &m_context;
    QLineEdit *m_name;
    StyledButton *m_save;
    StyledButton *m_cancel;
};

} // namespace velmora
