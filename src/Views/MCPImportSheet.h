#pragma once

#include "Presentation/MCPImportFlow.h"

#include <QDialog>
#include <QPointer>

class QLineEdit;

namespace velmora {

class ActivitySpinner;
class LineLimitedLabel;
class StyledButton;
class ThemedLabel;
class ThemedSelect;

// Pulls one read-only tool's text from a connected app into the call's context. The sheet only
// draws the flow it is given and hands it the user's choices; the flow outlives the sheet, so an
// import already running still lands after Cancel. Escape rejects.
class MCPImportSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MCPImportSheet)

public:
    static constexpr int sheetWidth = 480;

    explicit MCPImportSheet(MCPImportFlow *flow, QWidget *parent = nullptr);
    ~MCPImportSheet() override;

    MCPImportFlow *flow() const { return m_flow; }

private:
    void follow();

    QPointer<MCPImportFlow> m_flow;
    ThemedSelect *m_app;
    QWidget *m_toolPart;
    ThemedSelect *m_tool;
    LineLimitedLabel *m_description;
    QLineEdit *m_query;
    QWidget *m_connectingPart;
    ActivitySpinner *m_spinner;
    ThemedLabel *m_connecting;
    ThemedLabel *m_failure;
    LineLimitedLabel *m_error;
    StyledButton *m_run;
};

} // namespace velmora
