/*
 * Shows a filterable list of pages and reports what the user does with them through the callbacks
 * it was given. The constructor builds either an empty notice or a filter field with a scrolling
 * list, then calls rebuildRows, which runs again on each change of the filter text. m_rows pairs
 * each shown slug with its widget and serves the lookups and refreshStars. Pins are not kept here:
 * a star click goes out through togglePin, and the stars are redrawn from isPinned when
 * refreshStars is called.
 */
#include "ui/chat/LivePagePickerDialog.h"

#include "core/chat/ChatMenuTargets.h"
#include "core/platform/Bilingual.h"
#include "ui/chat/HoverRow.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// One LivePage of the picker; a click anywhere but on its star opens the page.
class PickerRow : public HoverRow
{
public:
    // Made without a parent; adding the row to the list's layout gives it one, and with it an
    // owner.
    PickerRow(LivePagePickerDialog *dialog, const LivePageConfig &page)
    {
        setObjectName(QStringLiteral("livePageRow_") + page.slug);
        setCursor(Qt::PointingHandCursor);
        // The slug is copied because the row outlives the loop that passes the page in. openRow
        // looks the page up again by that slug.
        onClicked = [dialog, slug = page.slug] { dialog->openRow(slug); };
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 6, 4, 6);
        layout->setSpacing(12);
        // A missing icon and one of spaces alone both end up empty here and get the 🧩.
        const QString emoji = page.icon.value_or(QString()).trimmed();
        auto *icon = PlainText::label(emoji.isEmpty() ? QStringLiteral("🧩") : emoji, this);
        QFont iconFont = icon->font();
        iconFont.setPixelSize(20);
        icon->setFont(iconFont);
        icon->setFixedWidth(28);
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(page.name, this);
        name->setTextFormat(Qt::PlainText);
        QFont nameFont = name->font();
        nameFont.setBold(true);
        name->setFont(nameFont);
        texts->addWidget(name);
        auto *slug = new QLabel(QStringLiteral("slug: ") + page.slug, this);
        slug->setTextFormat(Qt::PlainText);
        slug->setStyleSheet(
            QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
        texts->addWidget(slug);
        // The texts take the spare width, so the stars line up at the right edge of the list.
        layout->addLayout(texts, 1);
        m_star = new QToolButton(this);
        m_star->setObjectName(QStringLiteral("pinStar"));
        m_star->setAutoRaise(true);
        m_star->setFixedSize(36, 36);
        m_star->setIconSize(QSize(22, 22));
        m_star->setCursor(Qt::PointingHandCursor);
        layout->addWidget(m_star);
    }

    QToolButton *star() const { return m_star; }
    void setStarred(bool starred)
    {
        // The property holds the state in a form that can be read back, which the icon alone does
        // not allow.
        m_star->setProperty("starred", starred);
        m_star->setIcon(pinStarIcon(starred, 22));
    }

private:
    QToolButton *m_star = nullptr;
};

} // namespace

LivePagePickerDialog::LivePagePickerDialog(QList<LivePageConfig> pages, Callbacks callbacks,
                                           QWidget *parent)
    : QDialog(parent), m_pages(std::move(pages)), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("livePagePicker"));
    const QString titleText = T::pick("选择 LivePage", "Select LivePage");
    setWindowTitle(titleText);
    setMinimumWidth(380);
    resize(420, 520);
    // A surface of its own with an edge: in the page's colour the title and list seemed to
    // float over the chat.
    setStyleSheet(QStringLiteral("QDialog#livePagePicker { background: %1; border: 1px solid %2; }")
                      .arg(ShellTheme::scheme().surfaceContainerHigh.name(),
                           ShellTheme::scheme().outline.name()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(12);
    auto *title = new QLabel(titleText, this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    // With no pages there is no filter and no list, so m_filter, m_rowsHost and m_rowsLayout stay
    // null; otherwise m_empty does. Methods that use them have to allow for this.
    if (m_pages.isEmpty()) {
        m_empty = new QLabel(T::pick("还没有 LivePage", "No LivePages yet"), this);
        m_empty->setObjectName(QStringLiteral("emptyLabel"));
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setMinimumHeight(120);
        layout->addWidget(m_empty, 1);
    } else {
        m_filter = new QLineEdit(this);
        m_filter->setObjectName(QStringLiteral("filterField"));
        m_filter->setPlaceholderText(T::pick("按名称或 slug 过滤", "Filter by name or slug"));
        m_filter->setClearButtonEnabled(true);
        m_filter->addAction(ShellTheme::icon(QStringLiteral("search"), {}, 18),
                            QLineEdit::LeadingPosition);
        connect(m_filter, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
        layout->addWidget(m_filter);
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Needs no parent, since setWidget hands it to the scroll area.
        m_rowsHost = new QWidget;
        m_rowsLayout = new QVBoxLayout(m_rowsHost);
        m_rowsLayout->setContentsMargins(0, 0, 0, 0);
        m_rowsLayout->setSpacing(0);
        scroll->setWidget(m_rowsHost);
        layout->addWidget(scroll, 1);
    }

    auto *buttons = new QHBoxLayout;
    m_manage = new QPushButton(T::pick("管理", "Manage"), this);
    m_manage->setObjectName(QStringLiteral("manageButton"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter in the filter field
    // would then press one of them. The close button is treated the same way.
    m_manage->setAutoDefault(false);
    m_manage->setEnabled(m_callbacks.canManage);
    // The picker closes first, so that whatever manage opens does not appear beneath it.
    connect(m_manage, &QPushButton::clicked, this, [this] {
        close();
        if (m_callbacks.manage)
            m_callbacks.manage();
    });
    buttons->addWidget(m_manage);
    buttons->addStretch(1);
    m_close = new QPushButton(T::pick("关闭", "Close"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // Fills the list for the first time; without pages it returns at once.
    rebuildRows();
}

QStringList LivePagePickerDialog::shownSlugs() const
{
    QStringList out;
    for (const auto &[slug, row] : m_rows) {
        Q_UNUSED(row);
        out << slug;
    }
    return out;
}

QWidget *LivePagePickerDialog::row(const QString &slug) const
{
    // A linear search that yields the first match, and null for a slug that is unknown or filtered
    // out at the moment.
    for (const auto &[s, r] : m_rows) {
        if (s == slug)
            return r;
    }
    return nullptr;
}

QToolButton *LivePagePickerDialog::star(const QString &slug) const
{
    // The cast holds because rebuildRows puts nothing but PickerRow objects into m_rows. A null
    // row stays null through it.
    auto *r = static_cast<PickerRow *>(row(slug));
    return r ? r->star() : nullptr;
}

void LivePagePickerDialog::setFilter(const QString &text)
{
    // Changing the text emits textChanged, which rebuilds the rows, so no call to rebuildRows is
    // needed here.
    if (m_filter)
        m_filter->setText(text);
}

void LivePagePickerDialog::rebuildRows()
{
    // Covers m_filter as well, which is read further down: both are created in the same branch of
    // the constructor.
    if (!m_rowsLayout)
        return;
    // Deleting a row also takes it out of the layout. Pointers obtained earlier from row() or
    // star() are dangling after this.
    for (const auto &[slug, row] : std::as_const(m_rows)) {
        Q_UNUSED(slug);
        delete row;
    }
    m_rows.clear();
    // What is left is the stretch of the previous run; if it stayed, the new rows would be added
    // below it and stretches would pile up.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0))
        delete item;
    for (const LivePageConfig &page : ChatMenuTargets::filterLivePages(m_pages, m_filter->text())) {
        auto *row = new PickerRow(this, page);
        // The page is captured by value, as the filtered list it comes from does not outlive this
        // function.
        connect(row->star(), &QToolButton::clicked, this, [this, page] {
            if (m_callbacks.togglePin)
                m_callbacks.togglePin(page);
        });
        m_rowsLayout->addWidget(row);
        m_rows.append({page.slug, row});
    }
    // Pushes a short list to the top instead of spreading its rows over the height.
    m_rowsLayout->addStretch(1);
    refreshStars();
}

void LivePagePickerDialog::refreshStars()
{
    // Without an isPinned callback the stars are all drawn as not pinned.
    for (const auto &[slug, row] : std::as_const(m_rows))
        static_cast<PickerRow *>(row)->setStarred(m_callbacks.isPinned &&
                                                  m_callbacks.isPinned(slug));
}

void LivePagePickerDialog::openRow(const QString &slug)
{
    for (const LivePageConfig &page : std::as_const(m_pages)) {
        if (page.slug != slug)
            continue;
        // The dialog is accepted before the callback runs, so the page opens with the picker
        // already out of the way. An unknown slug falls through the loop and does nothing, leaving
        // the picker open.
        accept();
        if (m_callbacks.open)
            m_callbacks.open(page);
        return;
    }
}

} // namespace vanti::ui
