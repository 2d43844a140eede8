#pragma once

#include "Views/ThemedWidgets.h"

#include <QList>
#include <QWidget>

class QProgressBar;

namespace velmora {

class ModelDownloadStatusFacade;
class StyledButton;

// The on-device models' downloads as one banner: the sentence of the model with something to say
// (a failure first), a thin bar while the size is known, a warning symbol once it failed and Try
// again where the download can start again. Hidden while there is nothing to say; the dismiss
// button hides it until the sentence changes.
class ModelDownloadBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloadBanner)

public:
    ModelDownloadBanner(ModelDownloadStatusFacade &status, const QString &identifier, QWidget *parent = nullptr);
    // `statuses` (at least one) must outlive the banner.
    ModelDownloadBanner(
        QList<ModelDownloadStatusFacade *> statuses, const QString &identifier, QWidget *parent = nullptr);
    ~ModelDownloadBanner() override;

    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    ModelDownloadStatusFacade &shownStatus() const;

    const QList<ModelDownloadStatusFacade *> m_statuses;
    SymbolView *m_symbol;
    ThemedLabel *m_message;
    QProgressBar *m_progress;
    StyledButton *m_retry;
    QString m_dismissedText;
    Notifiers m_notifiers;
};

} // namespace velmora
