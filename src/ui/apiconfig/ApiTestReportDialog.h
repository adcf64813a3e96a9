#pragma once

#include "core/apiconfig/ApiConnectionTest.h"

#include <QDialog>
#include <QStringList>

class QPushButton;

namespace vanti::ui {

// "API Test Report": the outcome of the whole and the streamed test request, and, when both
// failed on a base URL without a version, the hint with "Add /v1 and Close".
class ApiTestReportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ApiTestReportDialog(const ApiTestReport &report, QWidget *parent = nullptr);

    const ApiTestReport &report() const { return m_report; }
    // The report's lines as shown, for reading back.
    QStringList lines() const { return m_lines; }
    // Present only with the version hint.
    QPushButton *addVersionButton() const { return m_addVersion; }

    static QStringList resultLines(const ApiTestResult &result, bool streamed);

Q_SIGNALS:
    // The base URL the user asked for: the snapshot followed by "/v1".
    void baseUrlFixRequested(const QString &baseUrl);

private:
    ApiTestReport m_report;
    QStringList m_lines;
    QPushButton *m_addVersion = nullptr;
};

} // namespace vanti::ui
