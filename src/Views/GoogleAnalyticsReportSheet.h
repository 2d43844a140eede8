#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

#include <optional>

class QCheckBox;
class QLineEdit;

namespace velmora {

class AppsFacade;
class StyledButton;
class ThemedLabel;

// Which GA4 report the assistant may read from the analytics connector during this call: the
// property, the reporting window, the metrics and the dimensions. Stored with the connector for
// the call; nothing is read here.
class GoogleAnalyticsReportSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoogleAnalyticsReportSheet)

public:
    GoogleAnalyticsReportSheet(AppsFacade &apps, QString serverID, QString callID, QWidget *parent = nullptr);
    ~GoogleAnalyticsReportSheet() override;

    QLineEdit *propertyField() const { return m_property; }
    QLineEdit *startField() const { return m_start; }
    QLineEdit *endField() const { return m_end; }
    QCheckBox *option(const QString &apiName) const;
    ThemedLabel *message() const { return m_message; }
    StyledButton *useButton() const { return m_use; }

private:
    void follow();
    void use();

    AppsFacade &m_apps;
    QString m_serverID;
    QString m_callID;
    QLineEdit *m_property;
    QLineEdit *m_start;
    QLineEdit *m_end;
    QSet<QString> m_metrics;
    QSet<QString> m_dimensions;
    std::optional<QString> m_saveError;
    ThemedLabel *m_message;
    StyledButton *m_use;
};

} // namespace velmora
