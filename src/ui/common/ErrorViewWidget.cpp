/*
 * Builds a red, scrollable error page from an ErrorDetails and wires its four buttons. The
 * constructor creates all widgets once; afterwards only the stack trace label and its arrow
 * change, through the toggle. Copy and Send report both draw on reportText(), so the clipboard and
 * the mail body carry the same text. Sending goes through reportMailUrl() to the desktop's mail
 * handler, and through the clipboard when supportAddress() is empty.
 */
#include "ui/common/ErrorViewWidget.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PlainText.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
// A line of 37 dashes; reportText() puts one before the error message and one after the stack
// trace.
const QString kRule = QString(37, u'-');

// The icon comes from the parent's style, so `parent` must not be null.
QPushButton *makeButton(const QString &text, QStyle::StandardPixmap icon, QWidget *parent)
{
    auto *button = new QPushButton(parent->style()->standardIcon(icon), text, parent);
    button->setMinimumHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace

// `details` is moved into m_details, so the body below must read m_details and not the emptied
// parameter.
ErrorViewWidget::ErrorViewWidget(ErrorDetails details, QWidget *parent)
    : QWidget(parent), m_details(std::move(details))
{
    // The "#errorView" selectors of the style sheet below match this name; renaming one without
    // the other loses the white text and button styling.
    setObjectName(QStringLiteral("errorView"));
    // A child widget does not fill itself with its palette's Window colour by default; this makes
    // the red visible.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xB7, 0x1C, 0x1C));
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    // The last number in rgba() is an alpha of 0 to 255: 38 lays about 15% white over the red, and
    // 64 about 25% on hover.
    setStyleSheet(QStringLiteral(
        "#errorView QLabel { color: white; }"
        "#errorView QPushButton { color: white; background: rgba(255,255,255,38);"
        " border: 1px solid rgba(255,255,255,90); border-radius: 6px; padding: 6px 12px; }"
        "#errorView QPushButton:hover { background: rgba(255,255,255,64); }"
        "#errorView QToolButton { color: white; border: none; }"
        "#errorBox { background: rgba(0,0,0,60); border-radius: 8px; }"));

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area and the content widget inside its viewport draw no background, so the red of
    // the page shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                                         " { background: transparent; }"));
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);

    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(content);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(40, 40));
    auto *title = new QLabel(T::pick("应用发生错误", "Application error occurred"), content);
    QFont titleFont = title->font();
    // Scaled from the inherited font instead of a fixed size: a 10 pt font gives a 16 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setWordWrap(true);
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    col->addLayout(titleRow);

    auto *box = new QWidget(content);
    box->setObjectName(QStringLiteral("errorBox"));
    // Has the "#errorBox" background drawn from the style sheet on this plain container.
    box->setAttribute(Qt::WA_StyledBackground);
    auto *boxLayout = new QVBoxLayout(box);
    auto *label = new QLabel(T::pick("错误信息:", "Error information:"), box);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    auto *message = PlainText::label(m_details.exception, box);
    message->setObjectName(QStringLiteral("errorMessage"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxLayout->addWidget(label);
    boxLayout->addWidget(message);
    col->addWidget(box);

    auto *toggle = new QToolButton(content);
    toggle->setObjectName(QStringLiteral("detailsToggle"));
    toggle->setText(T::pick("技术细节", "Technical details"));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setCheckable(true);
    auto *stack = PlainText::label(m_details.stack, content);
    stack->setObjectName(QStringLiteral("stackTrace"));
    stack->setWordWrap(true);
    stack->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->setStyleSheet(QStringLiteral("color: #dddddd;"));
    QFont small = stack->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    stack->setFont(small);
    // Starts hidden to match the unchecked toggle and its right-pointing arrow; the lambda below
    // keeps the three in step.
    stack->setVisible(false);
    // Listens to toggled and not clicked, so a setChecked() from code also opens or closes the
    // details.
    connect(toggle, &QToolButton::toggled, this, [toggle, stack](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        stack->setVisible(open);
    });
    col->addWidget(toggle);
    col->addWidget(stack);

    auto *buttons = new QGridLayout;
    buttons->setSpacing(12);
    m_retry = makeButton(T::pick("重试", "Retry"), QStyle::SP_BrowserReload, content);
    m_close =
        makeButton(T::pick("关闭应用", "Close application"), QStyle::SP_DialogCloseButton, content);
    m_copy = makeButton(T::pick("复制信息", "Copy information"), QStyle::SP_FileDialogDetailedView,
                        content);
    m_report = makeButton(T::pick("发送报告", "Send report"), QStyle::SP_ArrowRight, content);
    // The tooltip is chosen once, when the page is built, while sendErrorReportByEmail() reads the
    // address again at each press.
    if (supportAddress().isEmpty())
        m_report->setToolTip(T::pick("未设置报告邮箱：将错误信息复制到剪贴板",
                                     "No report address is set: copies the error information"));
    buttons->addWidget(m_retry, 0, 0);
    buttons->addWidget(m_close, 0, 1);
    buttons->addWidget(m_copy, 1, 0);
    buttons->addWidget(m_report, 1, 1);
    col->addLayout(buttons);
    col->addStretch(1);

    connect(m_retry, &QPushButton::clicked, this, &ErrorViewWidget::retry);
    // Quits the event loop of the whole application, not just this view.
    connect(m_close, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    connect(m_copy, &QPushButton::clicked, this, &ErrorViewWidget::copyInformation);
    connect(m_report, &QPushButton::clicked, this, &ErrorViewWidget::sendErrorReportByEmail);
}

// Joins the parts with line feeds in a fixed order: the request for a description, an empty line,
// the rule, the message, an empty line, the stack trace and the closing rule. Line breaks inside
// the message or the stack are kept as they are.
QString ErrorViewWidget::reportText(const ErrorDetails &details)
{
    QStringList lines;
    lines << T::pick("请在此处描述错误发生时的操作步骤和应用版本信息:",
                     "Please describe the steps to reproduce the error and the application "
                     "version information:")
          << QString() << kRule << T::pick("错误信息:", "Error information:") << details.exception
          << QString() << T::pick("堆栈跟踪:", "Stack trace:") << details.stack << kRule;
    return lines.join(u'\n');
}

// Looked up on each call and not cached, so a changed preference counts from the next press.
QString ErrorViewWidget::supportAddress()
{
    return PreferenceStore::instance().string(QStringLiteral("error_report_email"));
}

// Each part is percent-encoded before it is joined, because a raw '&' in the report would end the
// body field and a raw '#' would start a fragment. For example "a b&c" becomes "a%20b%26c", and a
// line feed becomes "%0A". The encoded bytes are pure ASCII, so fromLatin1() loses nothing.
QUrl ErrorViewWidget::reportMailUrl(const ErrorDetails &details)
{
    const QString subject = QString::fromLatin1(
        QUrl::toPercentEncoding(T::pick("Vanti 应用错误报告", "Vanti Application Error Report")));
    const QString body = QString::fromLatin1(QUrl::toPercentEncoding(reportText(details)));
    // '@' is exempt from encoding so that the address keeps its usual form.
    const QString address = QString::fromLatin1(QUrl::toPercentEncoding(supportAddress(), "@"));
    // StrictMode makes QUrl reject malformed input instead of repairing it; the caller checks
    // isValid().
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + subject +
                    QStringLiteral("&body=") + body,
                QUrl::StrictMode);
}

// Clears the navigation stack and starts again at the root route instead of rebuilding the failed
// page in place. When no navigator is found for this widget, nothing happens.
void ErrorViewWidget::retry()
{
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->removeAllAndPushNamed(QStringLiteral("/"));
}

void ErrorViewWidget::copyInformation()
{
    QApplication::clipboard()->setText(reportText(m_details));
    ToastUtils::showInfo(
        T::pick("错误信息已复制到剪贴板", "Error information copied to clipboard"));
}

void ErrorViewWidget::sendErrorReportByEmail()
{
    // Without an address the mail would have no recipient: the report goes to the clipboard,
    // ready to paste wherever the user reports it.
    if (supportAddress().isEmpty()) {
        QApplication::clipboard()->setText(reportText(m_details));
        ToastUtils::showInfo(T::pick("未设置报告邮箱，错误信息已复制到剪贴板",
                                     "No report address is set; the error information was copied "
                                     "to the clipboard"),
                             4000);
        return;
    }
    // Tells after openUrl() returns, or after an exception, whether the view still exists; if it
    // does not, no toast is shown.
    QPointer<ErrorViewWidget> self(this);
    try {
        const QUrl url = reportMailUrl(m_details);
        // An invalid URL is not passed to the desktop, because the || stops at the first test;
        // both failures give the same message.
        if (!url.isValid() || !QDesktopServices::openUrl(url)) {
            if (self)
                ToastUtils::showError(T::pick("无法启动邮件应用，请检查设备设置",
                                              "Failed to launch email application, please "
                                              "check device settings"));
        }
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        // noquote() keeps the text free of added quotation marks and escapes in the log.
        qCWarning(lcShell).noquote() << QStringLiteral("启动邮件客户端失败: ") + error;
        if (self)
            ToastUtils::showError(T::pick("发送邮件报告失败: ", "Failed to send email report: ") +
                                  error);
    }
}

} // namespace vanti::ui
