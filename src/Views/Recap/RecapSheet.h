#pragma once

#include <QDialog>

namespace velmora {

class PostCallFacade;
class RecapView;

// The recap of the current call as a sheet of the main window; it follows the call while shown
// and closes when the transcript is asked for.
class RecapSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecapSheet)

public:
    RecapSheet(PostCallFacade &postCall, QWidget *parent);
    ~RecapSheet() override;

    RecapView *view() const { return m_view; }

private:
    void follow();

    PostCallFacade &m_postCall;
    RecapView *m_view;
};

} // namespace velmora
