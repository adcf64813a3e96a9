/*
 * Lays out a fixed notice as a scrolling column of labels, one for each block. blocks() is the
 * single source of the text: the constructor makes a label from each entry and takes its size,
 * weight and gaps from the entry's kind. A language change calls blocks() again and refills the
 * same labels by index, so the list must have the same length and order in both languages. A
 * static function gives the consent dialog a way to open the page.
 */
#include "ui/settings/PrivacyPolicyPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ProductInfo.h"
#include "ui/common/PageDialog.h"
#include "ui/common/PageTitleBar.h"
#include "ui/shell/PrivacyConsentDialog.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vanti::ui {

const char *const PrivacyPolicyPage::kWebsite = ProductInfo::kWebsite;
const char *const PrivacyPolicyPage::kContactEmail = "privacy@vanti.app";
const char *const PrivacyPolicyPage::kLegalName = "Vanti Studio";

// Each entry pairs a kind, which decides the look, with the text that T::pick chooses from a
// Chinese and an English version. Both versions sit in the same entry, so the number and order of
// the blocks do not depend on the language, and changeEvent relies on that. The constructor counts
// Level2 entries, so one added before 1.2 would move the extra gap that now stands above 1.2.
QList<PrivacyPolicyPage::Block> PrivacyPolicyPage::blocks()
{
    // The constants are read as Latin-1, which is right for ASCII. A name with characters beyond
    // that, stored as UTF-8, would need fromUtf8 like the texts below.
    const QString website = QString::fromLatin1(kWebsite);
    const QString email = QString::fromLatin1(kContactEmail);
    const QString legal = QString::fromLatin1(kLegalName);
    return {
        {Block::PageHeading, T::pick(QString::fromUtf8("隐私政策"),
                 QString::fromUtf8("Privacy Policy"))},
        {Block::Body, T::pick(QString::fromUtf8("欢迎使用Vanti（以下简称\"本应用\"）。本隐私协议旨在向您说明我们如何收集、使用和保护您的个人信息。请您仔细阅读并理解本协议的全部内容。"),
                 QString::fromUtf8("Welcome to Vanti (hereinafter referred to as \"this application\"). This privacy policy aims to explain how we collect, use, and protect your personal information. Please read and understand the entire content of this agreement."))},
        {Block::Level1, T::pick(QString::fromUtf8("1. 信息收集与使用"),
                 QString::fromUtf8("1. Information Collection and Use"))},
        {Block::Level2, T::pick(QString::fromUtf8("1.1 本地数据存储"),
                 QString::fromUtf8("1.1 Local Data Storage"))},
        {Block::Body, T::pick(QString::fromUtf8("本应用采用完全本地化的数据存储策略：\n• 对话历史记录\n• 个性化设置及偏好\n• API密钥信息\n• 用户创建的角色数据\n• 其他应用相关配置\n\n以上所有数据均存储在您的本地设备中，我们不会在任何服务器上存储这些信息。"),
                 QString::fromUtf8("This application uses a completely local data storage strategy:\n• Conversation history\n• Personalized settings and preferences\n• API key information\n• User-created role data\n• Other application-related configurations\n\nAll data is stored on your local device, and we do not store this information on any server."))},
        {Block::Level2, T::pick(QString::fromUtf8("1.2 数据传输"),
                 QString::fromUtf8("1.2 Data Transmission"))},
        {Block::Body, T::pick(QString::fromUtf8("在您使用本应用与AI服务提供商进行交互时：\n• 我们会将您的对话内容和API密钥传输至相应的AI服务提供商\n• 所有数据传输均默认采用HTTPS加密协议\n• 数据传输仅限于实现功能所必需的内容"),
                 QString::fromUtf8("In you use this application to interact with AI service providers:\n• We will transmit your conversation content and API key to the corresponding AI service provider\n• All data transmission uses HTTPS encryption protocol by default\n• Data transmission is only necessary for the implementation of functions"))},
        {Block::Level1, T::pick(QString::fromUtf8("2. 第三方服务"),
                 QString::fromUtf8("2. Third-Party Services"))},
        {Block::Body, T::pick(QString::fromUtf8("本应用会使用由用户主动配置的第三方AI服务提供商的API。使用这些服务时：\n• 您需要遵守相应服务提供商的服务条款和隐私政策\n• 数据传输将遵循服务提供商的安全协议\n• 我们不对第三方服务提供商的数据处理行为负责，请谨慎选择服务商"),
                 QString::fromUtf8("This application will use the API of third-party AI service providers configured by users. When using these services:\n• You need to comply with the service terms and privacy policies of the corresponding service provider\n• Data transmission will follow the security protocol of the service provider\n• We are not responsible for the data processing behavior of third-party service providers, please choose the service provider carefully"))},
        {Block::Level1, T::pick(QString::fromUtf8("3. 协议更新"),
                 QString::fromUtf8("3. Protocol Update"))},
        {Block::Body, T::pick(QString::fromUtf8("我们保留随时更新本隐私协议的权利。协议更新后，我们会在应用内（设置→隐私政策）或官方网站（") + website + QString::fromUtf8("）公布最新版本。"),
                 QString::fromUtf8("We reserve the right to update this privacy policy at any time. After the update, we will publish the latest version in the application (Settings → Privacy Policy) or official website (") + website + QString::fromUtf8(")."))},
        {Block::Level1, T::pick(QString::fromUtf8("4. 联系我们"),
                 QString::fromUtf8("4. Contact Us"))},
        {Block::Body, T::pick(QString::fromUtf8("如果您对本隐私协议有任何疑问或建议，请通过以下方式联系我们：\n• 电子邮件：") + email,
                 QString::fromUtf8("If you have any questions or suggestions about this privacy policy, please contact us through the following ways:\n• Email: ") + email)},
        {Block::Closing, T::pick(QString::fromUtf8("最后更新日期：2025年11月21日\n") + legal,
                 QString::fromUtf8("Last updated date: Nov 21, 2025\n") + legal)},
    };
}

// The function handed over captures nothing, so it stays valid however late the dialog calls it.
// Each call makes a new page, which therefore has the language current at that moment.
void PrivacyPolicyPage::installConsentLink()
{
    PrivacyConsentDialog::setPolicyOpener(
        [](QWidget *dialog) { PageDialog::open(new PrivacyPolicyPage, dialog); });
}

// The title bar stays fixed above the scroll area, because only the blocks go into the scrolled
// content.
PrivacyPolicyPage::PrivacyPolicyPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PrivacyPolicyPage"));
    setWindowTitle(T::pick("隐私政策", "Privacy Policy"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PageTitleBar(windowTitle(), this));
    auto *scroll = new QScrollArea(this);
    // Lets the content follow the width of the view, so that the wrapped labels break their lines
    // to fit it instead of keeping a width of their own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    // No automatic spacing: the gaps between blocks are just those added by hand in the loop,
    // before a label in the switch and after it in the conditions at the end.
    column->setSpacing(0);
    const auto all = blocks();
    bool firstLevel1 = true;
    int level2Seen = 0;
    for (int i = 0; i < all.size(); ++i) {
        const Block &b = all[i];
        // The starting values suit a heading. Body clears only the bold flag and so keeps the 16
        // pixels.
        int size = 16;
        bool bold = true;
        switch (b.kind) {
        case Block::PageHeading: size = 24; break;
        case Block::Level1: size = 20; column->addSpacing(24); break;
        case Block::Level2:
            size = 18;
            // The first Level2 heading comes right after a Level1 heading, which already leaves 16
            // pixels below itself. The second follows body text, which leaves nothing, so it gets
            // its 16 here. A third one would get no gap above unless this test changes.
            if (++level2Seen == 2)
                column->addSpacing(16);
            break;
        case Block::Body: bold = false; break;
        case Block::Closing: size = 14; bold = false; column->addSpacing(24); break;
        }
        auto *label = new QLabel(b.text, content);
        // Appended for each block without skipping one, so that index i means the same block in
        // this list and in blocks().
        m_blockLabels << label;
        // Plain text keeps the line breaks of the lists in the body texts. With automatic
        // detection, a text that looked like markup would be shown as rich text, where line breaks
        // collapse into spaces.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        QFont f = label->font();
        f.setPixelSize(size);
        f.setBold(bold);
        label->setFont(f);
        if (b.kind == Block::Closing)
            label->setStyleSheet(QStringLiteral("color: grey;"));
        column->addWidget(label);
        if (b.kind == Block::PageHeading)
            column->addSpacing(16);
        else if (b.kind == Block::Level1 && firstLevel1) {
            // The first Level1 heading is followed by a Level2 heading and gets 16 pixels below
            // it; later ones are followed by body text and get 8. Traced from the top: heading 1,
            // 16, heading 1.1, 8, body, 16, heading 1.2, 8, body, 24, heading 2, 8, body.
            firstLevel1 = false;
            column->addSpacing(16);
        } else if (b.kind == Block::Level1 || b.kind == Block::Level2)
            column->addSpacing(8);
    }
    // Takes up the spare height when the view is taller than the notice, so that the labels stay
    // together at the top.
    column->addStretch(1);
    // The content is handed over once its layout is filled; from here the scroll area owns it.
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// Replaces only the texts. Fonts, colours and gaps depend on the kind of a block and not on the
// language, so the labels and the layout built by the constructor stay in place.
void PrivacyPolicyPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The policy's texts are composed (its contact and legal name inside): they are read anew.
    if (event->type() == QEvent::LanguageChange) {
        // The loop ends at the shorter of the two lists, so a difference in length could leave a
        // label with its old text but would not read past either end.
        const QList<Block> all = blocks();
        for (qsizetype i = 0; i < all.size() && i < m_blockLabels.size(); ++i)
            m_blockLabels[i]->setText(all[i].text);
    }
}

} // namespace vanti::ui
