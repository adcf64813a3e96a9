/*
 * Asks for consent and reports the answer as the dialog's result. Each button sets m_decided and
 * then accepts or rejects; until then closeEvent() refuses to close and keyPressEvent() drops
 * Escape, so the code waiting on finished gets a real choice. The policy link goes through an
 * opener shared by the whole process, which may be installed at any time before the click. The
 * window itself is transparent: paintEvent() draws the dark rounded panel, and the widgets on it
 * set their own light colours.
 */
#include "ui/shell/PrivacyConsentDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "ui/common/ShellTheme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
// Empty until a policy page installs itself; the link handler tests for that before calling.
std::function<void(QWidget *)> &policyOpener()
{
    static std::function<void(QWidget *)> opener;
    return opener;
}

QLabel *paragraph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Fixed white, because the panel is painted dark whatever the theme; a colour from the palette
    // could be unreadable on it.
    label->setStyleSheet(QStringLiteral("color: white;"));
    return label;
}

QLabel *consentHeading(const QString &text, QWidget *parent)
{
    QLabel *label = paragraph(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // Relative to the user's font: from 10 pt a heading becomes 11 pt, and the title, enlarged
    // again by 1.2 in the constructor, 13.2 pt.
    font.setPointSizeF(font.pointSizeF() * 1.1);
    label->setFont(font);
    return label;
}
} // namespace

void PrivacyConsentDialog::setPolicyOpener(std::function<void(QWidget *)> opener)
{
    policyOpener() = std::move(opener);
}

PrivacyConsentDialog::PrivacyConsentDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("privacyConsentDialog"));
    setWindowTitle(T::pick("欢迎使用Vanti", "Welcome to Vanti"));
    setModal(true);
    // No close button in the title bar: the only ways out are Agree and Disagree.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Leaves the corners outside the rounded panel see-through; without it they would be filled as
    // a square.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(380, 520);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(12);

    // The text scrolls on its own while the buttons and logo stay outside the area, so a large
    // font or a long translation cannot push the answers out of view.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The selector reaches the viewport and the content widget as well; either one, if opaque,
    // would cover the painted panel.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                                         " { background: transparent; }"));
    auto *content = new QWidget(scroll);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    QLabel *title = consentHeading(T::pick("欢迎使用Vanti", "Welcome to Vanti"), content);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    col->addWidget(title);
    col->addWidget(paragraph(T::pick("为了能正常使用Vanti，您需要同意以下权限和隐私政策。",
                                     "In order to use Vanti normally, you need to agree to the "
                                     "following permissions and privacy policy."),
                             content));
    col->addWidget(
        consentHeading(T::pick("应用权限说明", "Application permission description"), content));
    col->addWidget(consentHeading(T::pick("隐私政策", "Privacy Policy"), content));

    m_link = new QLabel(content);
    m_link->setObjectName(QStringLiteral("privacyPolicyLink"));
    // The href is just a token: QLabel emits linkActivated for it and the handler ignores its
    // value. The title is escaped so that it cannot be read as markup.
    m_link->setText(
        QStringLiteral("<a href=\"policy\" style=\"color:#4aa3ff;\">%1</a>")
            .arg(T::pick("《Vanti 隐私政策》", "《Vanti Privacy Policy》").toHtmlEscaped()));
    // Keyboard access lets the link be reached with Tab and opened without a mouse.
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_link, &QLabel::linkActivated, this, [this] {
        if (policyOpener())
            policyOpener()(this);
        else
            qCInfo(lcShell) << "no privacy policy page is installed";
    });
    col->addWidget(m_link);
    col->addWidget(paragraph(T::pick("点击同意即视为您已阅读并同意《Vanti 隐私政策》及上述内容。",
                                     "By clicking 'Agree', you agree to the 'Vanti Privacy "
                                     "Policy' and the above content."),
                             content));
    // Takes up the spare height, so short text stays together at the top instead of spreading out.
    col->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_disagree = new QPushButton(T::pick("不同意", "Disagree"), this);
    m_disagree->setObjectName(QStringLiteral("disagreeButton"));
    m_disagree->setStyleSheet(QStringLiteral(
        "QPushButton { background: #424242; color: white; border: none; border-radius: 8px;"
        " padding: 10px; } QPushButton:focus { border: 2px solid #9e9e9e; }"));
    m_agree = new QPushButton(T::pick("同意", "Agree"), this);
    m_agree->setObjectName(QStringLiteral("agreeButton"));
    m_agree->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: black; border: none; border-radius: 8px;"
        " padding: 10px; font-weight: bold; } QPushButton:focus { border: 2px solid #9e9e9e; }"));
    // Return presses Agree unless another button has the focus.
    m_agree->setDefault(true);
    buttons->addWidget(m_disagree, 1);
    buttons->addWidget(m_agree, 1);
    outer->addLayout(buttons);

    auto *logo = new QLabel(this);
    logo->setPixmap(ShellTheme::logo(QSize(120, 48)));
    logo->setAlignment(Qt::AlignCenter);
    outer->addWidget(logo);

    connect(m_agree, &QPushButton::clicked, this, [this] {
        // Set before accept(), so closeEvent() no longer refuses once the choice is made; the
        // Disagree handler does the same.
        m_decided = true;
        accept();
    });
    connect(m_disagree, &QPushButton::clicked, this, [this] {
        m_decided = true;
        reject();
    });
    m_agree->setFocus();
}

void PrivacyConsentDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape would reject the dialog silently; only the two buttons decide.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    // The base class must still get the other keys: it is what turns Return into a press of the
    // default button.
    QDialog::keyPressEvent(event);
}

void PrivacyConsentDialog::closeEvent(QCloseEvent *event)
{
    // Catches close requests that bypass the buttons, such as Alt+F4 or the window manager's own
    // close command.
    if (!m_decided) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PrivacyConsentDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel outline on whole pixels: a width of 380 runs from
    // 0.5 to 379.5, so the line stays sharp and is not cut off at the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    // Opaque: the splash behind carries the logo too, and showing through it put two logos
    // on screen. A faint outline keeps the dialog's edge visible on the black splash.
    painter.fillPath(path, QColor(0x12, 0x12, 0x12));
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.drawPath(path);
}

} // namespace vanti::ui
