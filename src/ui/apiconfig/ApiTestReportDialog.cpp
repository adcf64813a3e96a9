/*
 * Shows the finished result of an API connection test, one block for the plain request and one for
 * the streamed request. The constructor turns each result into text through resultLines, puts that
 * text into labels in a scroll area and keeps the same strings for lines(). If the report carries
 * the version hint, an extra block on top offers a button that closes the dialog as accepted and
 * then emits the corrected URL. The dialog runs no test and changes no setting itself; acting on
 * the signal is left to whoever is connected.
 */
#include "ui/apiconfig/ApiTestReportDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PlainText.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// An empty color leaves the label in its inherited text color. With "orange" the style sheet
// becomes "font-weight: bold; color: orange;".
QLabel *heading(const QString &text, QWidget *parent, const QString &color = QString())
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold;") + (color.isEmpty() ? QString() : QStringLiteral(" color: ") + color + QLatin1Char(';')));
    return label;
}

// Builds one "label: value" row, such as "Status: Failed", in the language T::pick selects.
QString line(const char *zh, const char *en, const QString &value)
{
    return T::pick(zh, en) + QStringLiteral(": ") + value;
}

} // namespace

// Static and free of widgets, so the wording can be had without opening a dialog.
QStringList ApiTestReportDialog::resultLines(const ApiTestResult &result, bool streamed)
{
    const QString s = T::pick("秒", "s");
    QStringList lines;
    lines << line("状态", "Status", result.status ? T::pick("成功", "Success") : T::pick("失败", "Failed"));
    // A failed result ends after status and error, so its timings and length are not shown.
    if (!result.status) {
        lines << line("错误", "Error", result.error);
        return lines;
    }
    lines << line("总耗时", "Total Time", ApiConnectionTest::seconds(result.totalMs) + s);
    // Only the streamed request reports when its first character came, so a successful streamed
    // result has five lines and a plain one four.
    if (streamed)
        lines << line("首字时间", "First Character Time", ApiConnectionTest::seconds(result.firstCharMs) + s);
    lines << line("内容长度", "Content Length", QString::number(result.contentLength) + T::pick("字符", " chars"));
    lines << line("单字耗时", "Time per Character", ApiConnectionTest::perCharSeconds(result.timePerChar) + s);
    return lines;
}

ApiTestReportDialog::ApiTestReportDialog(const ApiTestReport &report, QWidget *parent)
    : QDialog(parent), m_report(report)
{
    setWindowTitle(T::pick("API测试报告", "API Test Report"));
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    if (report.versionHint) {
        layout->addWidget(heading(T::pick("API版本提示:", "API Version Hint:"), body, QStringLiteral("orange")));
        auto *hint = new QLabel(T::pick("检测到API基础URL未包含版本号，可能需要添加/v1",
                                        "Detected that the API base URL does not contain a version number, you may need to add /v1"),
                                body);
        hint->setWordWrap(true);
        layout->addWidget(hint);
        layout->addSpacing(8);
        m_addVersion = new QPushButton(T::pick("添加/v1并关闭", "Add /v1 and Close"), body);
        m_addVersion->setObjectName(QStringLiteral("addVersion"));
        // Push buttons in a QDialog are auto-default, so without this the Enter key could press
        // this one and request a URL change.
        m_addVersion->setAutoDefault(false);
        layout->addWidget(m_addVersion, 0, Qt::AlignHCenter);
        layout->addWidget(divider(body));
        connect(m_addVersion, &QPushButton::clicked, this, [this] {
            // Reads the member copy, because the constructor's report reference may be gone by the
            // time of the click.
            const QString fixed = m_report.baseUrlSnapshot + QStringLiteral("/v1");
            // The dialog is already accepted when receivers of the signal run.
            accept();
            Q_EMIT baseUrlFixRequested(fixed);
        });
    }
    layout->addWidget(divider(body));
    layout->addWidget(heading(T::pick("非流式请求:", "Non-streaming Request:"), body));
    for (const QString &text : resultLines(report.whole, false)) {
        // The error line holds the server's own words.
        auto *label = PlainText::label(text, body);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
        m_lines << text;
    }
    layout->addSpacing(16);
    layout->addWidget(heading(T::pick("流式请求", "Streaming Request"), body));
    for (const QString &text : resultLines(report.streamed, true)) {
        auto *label = PlainText::label(text, body);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
        m_lines << text;
    }
    // Takes up the spare height, so short reports stay at the top of the resizable body.
    layout->addStretch(1);

    auto *buttons = new QDialogButtonBox(this);
    auto *close = buttons->addButton(T::pick("关闭", "Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    outer->addWidget(buttons);
    resize(480, 460);
}

} // namespace vanti::ui
