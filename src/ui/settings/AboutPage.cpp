/*
 * Lays out the product name, tagline, motto, version line and acknowledgements button over an
 * animated gradient. The version line joins the application's version with a build number kept for
 * the whole process, so that number has to be set before the page is built to show from the start.
 * A language change composes the line again.
 */
#include "ui/settings/AboutPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ProductInfo.h"
#include "ui/common/AnimatedGradientBackground.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/AcknowledgementsPage.h"

#include <QPushButton>

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

AboutPage::AboutPage(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(T::pick("关于", "About"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    outer->addWidget(new AnimatedGradientBackground(content, this));
    // The bar lies over the gradient, which runs on behind it.
    QVBoxLayout *layout = PageTitleBar::layOutPage(content, windowTitle(), nullptr, true);
    // This stretch, the one above the version and the one at the end have equal weight: of 300
    // spare pixels each gets 100.
    layout->addStretch(1);
    auto *name = new QLabel(QStringLiteral("Vanti"), this);
    QFont f = name->font();
    // Scales with the default font: 10 points become 24.
    f.setPointSizeF(f.pointSizeF() * 2.4);
    f.setBold(true);
    name->setFont(f);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    layout->addSpacing(32);
    auto *tagline = new QLabel(QString::fromUtf8(ProductInfo::kTaglineEnglish), this);
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagline);
    layout->addSpacing(4);
    auto *motto = new QLabel(T::pick("virazaREri", "Truly your AI friend"), this);
    motto->setAlignment(Qt::AlignCenter);
    motto->setStyleSheet(QStringLiteral("color: rgba(255,255,255,128);"));
    layout->addWidget(motto);
    layout->addStretch(1);
    auto *version = new QLabel(versionLine(QCoreApplication::applicationVersion(), buildNumber()), this);
    // changeEvent() finds the label by this name, so both places must use the same text.
    version->setObjectName(QStringLiteral("versionLine"));
    version->setAlignment(Qt::AlignCenter);
    layout->addWidget(version);
    layout->addSpacing(24);
    auto *thanks = new QPushButton(T::pick("致谢", "Acknowledgements"), this);
    thanks->setIcon(ShellTheme::icon(QStringLiteral("heart"), QColor(0xE5, 0x39, 0x35), 18));
    thanks->setObjectName(QStringLiteral("acknowledgementsButton"));
    thanks->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,120); color: white;"
                                         " border: 1px solid rgba(255,255,255,40); border-radius: 17px; min-height: 22px;"
                                         " padding: 6px 16px; }"));
    connect(thanks, &QPushButton::clicked, this, [this] {
        auto *page = new AcknowledgementsPage;
        // Inside a navigator the page is pushed onto it. Otherwise it opens as a window of its
        // own; having no parent to delete it, it must delete itself on closing.
        if (auto *nav = AppNavigator::of(this))
            nav->push(page);
        else {
            page->setAttribute(Qt::WA_DeleteOnClose);
            page->show();
        }
    });
    layout->addWidget(thanks, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

namespace {
// A static inside a function is created on first use, so the build number can be set at any point
// of startup. The returned reference serves both reading and writing.
QString &storedBuildNumber()
{
    static QString build;
    return build;
}
} // namespace

// Version "1.2.0" with build "45" gives "Version 1.2.0 (45)" in English.
QString AboutPage::versionLine(const QString &version, const QString &build)
{
    // Without a build number the line ends with the version: no empty brackets.
    QString line = T::pick("版本", "Version") + QLatin1Char(' ') + version;
    if (!build.isEmpty())
        line += QStringLiteral(" (") + build + QLatin1Char(')');
    return line;
}

void AboutPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The line is put together from a translated word and values, so it is composed anew.
    if (event->type() == QEvent::LanguageChange)
        if (auto *version = findChild<QLabel *>(QStringLiteral("versionLine")))
            version->setText(versionLine(QCoreApplication::applicationVersion(), buildNumber()));
}

void AboutPage::setBuildNumber(const QString &build)
{
    // A page already open keeps its text until the next language change.
    storedBuildNumber() = build;
}

QString AboutPage::buildNumber()
{
    return storedBuildNumber();
}

} // namespace vanti::ui
