/*
 * Draws the title bar and decides what going back means. A click on the leading button and the
 * mouse's back button, caught by one filter on the application, both end in goBack(), which tries
 * the connected signal, then the installed default step, then the surrounding dialog. Setters
 * store their state and call applyLook(), the one place that derives icons, ink and tooltips from
 * it, so a palette or language change only has to call it again.
 */
#include "ui/common/PageTitleBar.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PickedText.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageTitle.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Returned by reference so that setDefaultBack can replace the stored step. It is empty until
// then, which goBack() checks before calling it.
std::function<bool(QWidget *)> &defaultBack()
{
    static std::function<bool(QWidget *)> back;
    return back;
}

// The mouse's back button leaves the page of the window it is pressed in.
class MouseBackFilter : public QObject
{
public:
    // Each bar's constructor calls this, but only one filter is made, or a single press would go
    // back several times. The application owns it.
    static void ensureInstalled()
    {
        static MouseBackFilter *filter = nullptr;
        if (!filter && qApp) {
            filter = new MouseBackFilter(qApp);
            qApp->installEventFilter(filter);
        }
    }

protected:
    using QObject::QObject;
    // Returns true, which swallows the press, only when a bar was found to go back; in every other
    // case the event travels on to its widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        if (static_cast<QMouseEvent *>(event)->button() != Qt::BackButton)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false;
        if (PageTitleBar *bar = PageTitleBar::visibleIn(widget->window())) {
            bar->goBack();
            return true;
        }
        return false;
    }
};

// The icon's name stays on the button as a property, so applyLook() can draw it again in another
// ink or after a busy spell.
const char *kIconProperty = "titleBarIcon";
const char *kBusyProperty = "titleBarBusy";

} // namespace

PageTitleBar::PageTitleBar(const QString &title, QWidget *parent) : QFrame(parent)
{
    MouseBackFilter::ensureInstalled();
    setObjectName(QStringLiteral("pageTitleBar"));
    setMinimumHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 8, 4);
    row->setSpacing(4);

    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setFixedSize(40, 40);
    m_back->setIconSize(QSize(24, 24));
    m_back->setCursor(Qt::PointingHandCursor);
    connect(m_back, &QToolButton::clicked, this, &PageTitleBar::goBack);
    row->addWidget(m_back);

    m_title = new ElidedLabel(this);
    stylePageTitle(m_title);
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_title->setContentsMargins(8, 0, 8, 0);
    row->addWidget(m_title, 1);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    row->addLayout(m_actions);
    setTitle(title);
    // Comes last because it uses the back button, the title label and the actions' layout made
    // above.
    applyLook();
}

void PageTitleBar::setTitle(const QString &title)
{
    // The whole title is kept here for title() and for picking it again when the language changes.
    m_fullTitle = title;
    m_title->setWholeText(title);
}

void PageTitleBar::setLeading(Leading leading)
{
    m_leading = leading;
    applyLook();
}

void PageTitleBar::setTransparent(bool transparent)
{
    m_transparent = transparent;
    applyLook();
    update();
}

QToolButton *PageTitleBar::addAction(const QString &icon, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setProperty(kIconProperty, icon);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    m_actions->addWidget(button);
    // Gives the new button its icon: until here it only carries the name.
    applyLook();
    return button;
}

// The spinner is made the first time an action becomes busy, then found by its object name and
// only shown or hidden, so repeated calls never stack spinners. Setting an action idle that was
// never busy makes none.
void PageTitleBar::setActionBusy(QToolButton *action, bool busy)
{
    if (!action)
        return;
    const QString name = QStringLiteral("actionBusySpinner");
    auto *spinner = action->findChild<BusySpinner *>(name, Qt::FindDirectChildrenOnly);
    if (busy && !spinner) {
        spinner = new BusySpinner(action, 20);
        spinner->setObjectName(name);
        // Centres the spinner by hand, as no layout holds it: 20 px wide in a 40 px button, it
        // starts at 10.
        spinner->move((action->width() - spinner->width()) / 2, (action->height() - spinner->height()) / 2);
    }
    action->setProperty(kBusyProperty, busy);
    action->setEnabled(!busy);
    if (spinner)
        spinner->setVisible(busy);
    applyLook();
}

QPushButton *PageTitleBar::addTextAction(const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setProperty("primary", true);
    // Otherwise Enter in a field of a dialog could press this button.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    m_actions->addWidget(button);
    return button;
}

void PageTitleBar::addWidget(QWidget *widget)
{
    widget->setParent(this);
    m_actions->addWidget(widget);
}

QVBoxLayout *PageTitleBar::layOutPage(QWidget *host, const QString &title, PageTitleBar **bar,
                                      bool transparent)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *made = new PageTitleBar(title, host);
    made->setTransparent(transparent);
    column->addWidget(made);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(16, 8, 16, 16);
    column->addLayout(content, 1);
    if (bar)
        *bar = made;
    return content;
}

PageTitleBar *PageTitleBar::forDialog(QDialog *dialog, const QString &title, QPushButton **save)
{
    auto *bar = new PageTitleBar(title, dialog);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setLeading(Leading::Close);
    bar->backButton()->setObjectName(QStringLiteral("closeButton"));
    connect(bar, &PageTitleBar::backRequested, dialog, &QDialog::reject);
    if (save) {
        *save = bar->addTextAction(T::pick("保存", "Save"));
        (*save)->setObjectName(QStringLiteral("saveButton"));
    }
    return bar;
}

void PageTitleBar::goBack()
{
    // A connected handler takes over completely: the steps below are skipped even if it chooses to
    // stay on the page.
    if (isSignalConnected(QMetaMethod::fromSignal(&PageTitleBar::backRequested))) {
        Q_EMIT backRequested();
        return;
    }
    if (defaultBack() && defaultBack()(this))
        return;
    // Without a dialog around the bar, nothing happens.
    if (auto *dialog = qobject_cast<QDialog *>(window()))
        dialog->reject();
}

// When several bars qualify, the last one in findChildren's order is answered.
PageTitleBar *PageTitleBar::visibleIn(QWidget *root)
{
    if (!root)
        return nullptr;
    PageTitleBar *found = nullptr;
    for (PageTitleBar *bar : root->findChildren<PageTitleBar *>()) {
        // isVisibleTo(root) leaves out bars on hidden pages. The window check leaves out bars in
        // dialogs that are children of `root` but windows of their own, since findChildren looks
        // into those too.
        if (bar->m_leading != Leading::None && bar->isVisibleTo(root) &&
            bar->window() == root->window())
            found = bar;
    }
    return found;
}

void PageTitleBar::setDefaultBack(std::function<bool(QWidget *)> back)
{
    defaultBack() = std::move(back);
}

// Can be run at any time after construction, as it only reads stored state and sets the results.
void PageTitleBar::applyLook()
{
    const QColor ink = m_transparent ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    m_back->setVisible(m_leading != Leading::None);
    const bool close = m_leading == Leading::Close;
    m_back->setIcon(
        ShellTheme::icon(close ? QStringLiteral("close") : QStringLiteral("back"), ink));
    const QString label = close ? T::pick("关闭", "Close") : T::pick("返回", "Back");
    m_back->setAccessibleName(label);
    m_back->setToolTip(close ? label + QStringLiteral(" (Esc)")
                             : label + T::pick(" (Alt+←)", " (Alt+Left)"));
    // Only the label's palette is changed, not the bar's own, so this does not come back through
    // changeEvent().
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, ink);
    m_title->setPalette(pal);
    // Text actions and other added widgets either fail the cast or have no icon name, and are left
    // as they are. A busy button gets an empty icon so that only the spinner shows.
    for (int i = 0; i < m_actions->count(); ++i) {
        auto *button = qobject_cast<QToolButton *>(m_actions->itemAt(i)->widget());
        const QString icon = button ? button->property(kIconProperty).toString() : QString();
        if (!icon.isEmpty())
            button->setIcon(button->property(kBusyProperty).toBool() ? QIcon() : ShellTheme::icon(icon, ink));
    }
}

void PageTitleBar::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // A new theme colour or language redraws the icons and the leading button's tooltip.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        applyLook();
    // A title picked from a pair follows the language (a page's own composed title is set by
    // the page).
    if (event->type() == QEvent::LanguageChange)
        if (const std::optional<QString> title = repickText(m_fullTitle))
            setTitle(*title);
}

void PageTitleBar::paintEvent(QPaintEvent *event)
{
    if (m_transparent) {
        // A shade from opaque black at the top to nothing keeps white ink readable.
        QPainter painter(this);
        // Spans the bar's current height, so the shade is about half opaque in the middle however
        // tall the bar is.
        QLinearGradient shade(0, 0, 0, height());
        shade.setColorAt(0, QColor(0, 0, 0, 255));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(rect(), shade);
    }
    QFrame::paintEvent(event);
}

} // namespace vanti::ui
