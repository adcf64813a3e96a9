#pragma once

#include <QWidget>

class QToolButton;
class QPushButton;
class QPlainTextEdit;

namespace vanti::ui {

// The error details of a part of the screen that failed to build.
struct ErrorDetails
{
    QString exception;
    QString stack;
};

// The full-page error view shown in place of a page that failed to build (or of the whole
// frame when start-up could not complete): the message, the technical details, and Retry,
// Close, Copy and Send report.
class ErrorViewWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ErrorViewWidget(ErrorDetails details, QWidget *parent = nullptr);

    const ErrorDetails &details() const { return m_details; }
    // The text that Copy puts on the clipboard and Send report mails.
    static QString reportText(const ErrorDetails &details);
    // The mail address of error reports: the preference "error_report_email", empty by default
    // (Send report then copies the report instead of opening a mail without recipient).
    static QString supportAddress();
    static QUrl reportMailUrl(const ErrorDetails &details);

    QPushButton *retryButton() const { return m_retry; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *reportButton() const { return m_report; }

private:
    void retry();
    void copyInformation();
    void sendErrorReportByEmail();

    ErrorDetails m_details;
    QPushButton *m_retry = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_report = nullptr;
};

} // namespace vanti::ui
