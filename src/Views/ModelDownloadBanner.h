#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

class QProgressBar;

namespace velmora {

class ModelDownloadStatusFacade;
class StyledButton;

// One on-device model's download as a banner: the facade's sentence, a thin bar while the size
// is known, a warning symbol once it failed. Hidden while there is nothing to say; the dismiss
// button hides it until the sentence changes.
class ModelDownloadBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadBanner)

public:
    ModelDownloadBanner(ModelDownloadStatusFacade &status, const QString &identifier, QWidget *parent = nullptr);
    ~ModelDownloadBanner() override;

    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    ModelDownloadStatusFacade &m_status;
    SymbolView *m_symbol;
    ThemedLabel *m_message;
    QProgressBar *m_progress;
    QString m_dismissedText;
    Notifiers m_notifiers;
};

} // namespace velmora
