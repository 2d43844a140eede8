#pragma once

#include "Presentation/ContextSourceKinds.h"
#include "Views/ThemedWidgets.h"

#include <QDialog>

class QLineEdit;

namespace velmora {

class ContextFacade;
class StyledButton;
class ThemedLabel;

// The window-modal sheet in which the user pastes the link of one outside document to attach its
// text to the call. It keeps only the typed link: "Add" hands it to the store's importer for the
// kind and closes once what the import needs is taken (otherwise it stays open, the store's reason
// in the error line); the import's progress and failures are the store's to show. Google kinds
// also offer Google's own picker.
class SourcePromptSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SourcePromptSheet)

public:
    static constexpr int sheetWidth = 460;

    SourcePromptSheet(ContextFacade &context, SourceKind kind, QWidget *parent = nullptr);
    ~SourcePromptSheet() override;

    SourceKind kind() const { return m_kind; }
    QLineEdit *linkField() const { return m_link; }
    // The access note while it is shown; none otherwise.
    ThemedLabel *accessNote() const { return m_note; }
    StyledButton *addButton() const { return m_add; }
    StyledButton *cancelButton() const { return m_cancel; }
    // None for the kinds without Google's picker.
    StyledButton *chooseFromDriveButton() const { return m_choose; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void add();

    ContextFacade &m_context;
    SourceKind m_kind;
    QLineEdit *m_link;
    ThemedLabel *m_note;
    StyledButton *m_cancel;
    StyledButton *m_choose = nullptr;
    StyledButton *m_add;
    Notifiers m_notifiers;
};

} // namespace velmora
