/*
 * Lets the user choose a font family from a preset list, by typing a name, or from custom font
 * files, with a live preview. All three tabs feed setPreviewFont(), which stores the candidate and
 * calls refreshSelection() to restyle the preview and mark matching entries. Confirm turns the
 * candidate into the answer that the coroutine pick() reads once the dialog has finished. Adding
 * and deleting custom fonts also run as coroutines, which reload the list from FontManagerService
 * and rebuild the rows.
 */
#include "ui/common/FontPickerDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/shell/FontManagerService.h"
#include "ui/common/DeferredDelete.h"
#include "ui/common/FilePicker.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/FontFamilies.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"

#include <QButtonGroup>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {
// Item data role holding the real family name, since the visible text of a preset may be a
// translated label.
const int kFamilyRole = Qt::UserRole + 1;
// The family a custom row stands for.
const char *kRowFamily = "fontFamily";

QString defaultMarker()
{
    return FontFamilies::defaultMarker();
}
} // namespace

QString FontPickerDialog::previewSample()
{
    return QStringLiteral("The quick brown fox jumps over the lazy dog. "
                          "快速的棕色狐狸跳过懒惰的狗。1234567890");
}

// The preview starts at the current font, and m_currentFont keeps that starting value to fall back
// on. The font lists are copied, so later changes reach the custom tab only through the add and
// delete tasks.
FontPickerDialog::FontPickerDialog(const QString &title, const QString &currentFont,
                                   const QStringList &availableFonts,
                                   const QStringList &customFonts, bool isLoading, QWidget *parent)
    : QDialog(parent), m_currentFont(currentFont), m_previewFont(currentFont),
      m_availableFonts(availableFonts), m_localCustomFonts(customFonts), m_isLoading(isLoading)
{
    setWindowTitle(title);
    resize(560, 680);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *titleBar = new PageTitleBar(title, this);
    titleBar->setLeading(PageTitleBar::Leading::Close);
    QToolButton *reset = titleBar->addAction(QStringLiteral("restore"), QStringLiteral("重置为默认"));
    reset->setObjectName(QStringLiteral("resetButton"));
    outer->addWidget(titleBar);
    // This reset leaves the dialog open, unlike the "Reset to default" button at the bottom, which
    // closes it.
    connect(reset, &QToolButton::clicked, this, &FontPickerDialog::resetKeepingOpen);
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(12, 4, 12, 12);
    outer->addLayout(layout, 1);

    auto *tabRow = new QHBoxLayout;
    m_tabs = new QButtonGroup(this);
    const struct
    {
        const char *zh;
        const char *en;
        const char *icon;
    } tabs[] = {{"预设", "Preset", "list"}, {"输入", "Manual", "edit"}, {"自定义", "Custom", "font"}};
    // The loop index becomes the button id, and selectTab() uses that id as the page index too.
    // The order here, the order of the addWidget() calls on m_stack and the tab constants must
    // therefore agree.
    for (int i = 0; i < 3; ++i) {
        auto *button = new QToolButton(this);
        button->setText(T::pick(tabs[i].zh, tabs[i].en));
        button->setIcon(ShellTheme::icon(QLatin1String(tabs[i].icon)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_tabs->addButton(button, i);
        tabRow->addWidget(button);
    }
    m_tabs->button(Preset)->setChecked(true);
    layout->addLayout(tabRow);
    // idClicked reports user clicks only, so the setChecked() calls here and in selectTab() do not
    // lead back into selectTab().
    connect(m_tabs, &QButtonGroup::idClicked, this, &FontPickerDialog::selectTab);

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(_buildFontList());
    m_stack->addWidget(_buildManualInput());
    m_stack->addWidget(_buildCustomFontList());
    // Stretch 2 against 1 for the preview box: spare height is shared two to one.
    layout->addWidget(m_stack, 2);

    auto *heading = new QLabel(T::pick("字体预览", "Font Preview"), this);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(16);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    m_preview = new QLabel(previewSample(), this);
    m_preview->setWordWrap(true);
    m_preview->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_preview->setMargin(8);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *previewBox = new QScrollArea(this);
    previewBox->setWidget(m_preview);
    previewBox->setWidgetResizable(true);
    layout->addWidget(previewBox, 1);

    auto *bottom = new QHBoxLayout;
    auto *resetDefault = new QPushButton(T::pick("重置默认", "Reset to default"), this);
    auto *cancel = new QPushButton(T::pick("取消", "Cancel"), this);
    auto *ok = new QPushButton(T::pick("确定", "Confirm"), this);
    ok->setDefault(true);
    ok->setProperty("primary", true);
    for (QPushButton *button : {resetDefault, cancel, ok}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        bottom->addWidget(button);
    }
    layout->addLayout(bottom);
    connect(resetDefault, &QPushButton::clicked, this, &FontPickerDialog::resetToDefault);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &FontPickerDialog::confirm);

    // The preview label is created after the pages, so the marking done while they were built
    // could not style it; this call does.
    refreshSelection();
}

// The arguments are taken by value because the coroutine may outlive the caller's variables. The
// result is empty when the user cancels or the dialog is destroyed; otherwise it holds the family,
// or "Default". `onReset` runs for either reset button, independently of the result.
QCoro::Task<std::optional<QString>>
FontPickerDialog::pick(QWidget *parent, QString title, QString currentFont,
                       QStringList availableFonts, QStringList customFonts, bool isLoading,
                       std::function<void(const QString &)> onReset)
{
    QPointer<FontPickerDialog> dialog = new FontPickerDialog(title, currentFont, availableFonts,
                                                             customFonts, isLoading, parent);
    // With a parent only its window is blocked; without one the whole application is.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (onReset)
        connect(dialog, &FontPickerDialog::resetRequested, dialog, onReset);
    // open() returns at once, and the await below suspends until finished() is emitted, so no
    // nested event loop runs.
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    std::optional<QString> answer;
    // The parent may have deleted the dialog during the wait; the answer then stays empty.
    if (dialog) {
        if (result == QDialog::Accepted)
            answer = dialog->answer();
        // Deletion is deferred because the coroutine may be resumed from within the dialog's own
        // finished() signal.
        dialog->deleteLater();
    }
    co_return answer;
}

// The page is itself a small stack: index 0 is the loading text, index 1 the list. Which one shows
// is decided once, from the isLoading value given to the constructor.
QWidget *FontPickerDialog::_buildFontList()
{
    auto *page = new QStackedWidget(this);
    auto *spinner = new QLabel(T::pick("正在加载字体…", "Loading fonts…"), page);
    spinner->setAlignment(Qt::AlignCenter);
    m_presetList = new QListWidget(page);
    for (const QString &family : std::as_const(m_availableFonts)) {
        // Passing the list as parent also appends the item to it. The text is the display name,
        // the role data the raw family, and each entry is drawn in its own font.
        auto *item = new QListWidgetItem(FontFamilies::displayName(family), m_presetList);
        item->setData(kFamilyRole, family);
        item->setFont(FontFamilies::fontFor(family, m_presetList->font()));
    }
    page->addWidget(spinner);
    page->addWidget(m_presetList);
    page->setCurrentIndex(m_isLoading ? 0 : 1);
    // itemClicked comes from the user only, so the setSelected() calls in refreshSelection()
    // cannot cause a loop.
    connect(m_presetList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { setPreviewFont(item->data(kFamilyRole).toString()); });
    return page;
}

QWidget *FontPickerDialog::_buildManualInput()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(T::pick("字体名称", "Font Name"), page);
    m_fontNameField = new QLineEdit(page);
    m_fontNameField->setPlaceholderText(T::pick("输入字体名称，如: Arial, 微软雅黑, etc.",
                                                "Enter font name, e.g.: Arial, Microsoft YaHei, etc."));
    m_fontNameField->setClearButtonEnabled(true);
    label->setBuddy(m_fontNameField);
    auto *hint = new QLabel(T::pick("提示：输入准确的字体名称，如果字体不存在将显示为默认字体",
                                    "Hint: Enter the exact font name. If the font doesn't exist, "
                                    "it will display as the default font"),
                            page);
    hint->setWordWrap(true);
    QFont small = hint->font();
    small.setPixelSize(12);
    hint->setFont(small);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    layout->addWidget(m_fontNameField);
    layout->addWidget(hint);
    // The suggestions wrap onto more lines where the window is narrow.
    auto *chips = new FlowLayout(nullptr, 6, 6);
    const QStringList suggestions = {QStringLiteral("微软雅黑"),       QStringLiteral("PingFang SC"),
                                     QStringLiteral("Helvetica Neue"), QStringLiteral("Arial"),
                                     QStringLiteral("Times New Roman"), QStringLiteral("Georgia"),
                                     QStringLiteral("Courier New")};
    for (int i = 0; i < suggestions.size(); ++i) {
        auto *chip = new QPushButton(suggestions[i], page);
        chip->setFont(small);
        // Otherwise a focused chip would become the dialog's default button and take the Enter key
        // from Confirm.
        chip->setAutoDefault(false);
        chips->addWidget(chip);
        // The name is captured by copy because the list is local to this function. setText() sends
        // no textChanged when the field already holds the name, so the preview is set directly as
        // well.
        connect(chip, &QPushButton::clicked, this, [this, name = suggestions[i]] {
            m_fontNameField->setText(name);
            setPreviewFont(name);
        });
    }
    layout->addLayout(chips);
    layout->addStretch();
    // Typing updates the preview at each change: "  Arial " previews "Arial", and a blank field
    // previews the default font. m_fillingField filters out the text that selectTab() writes.
    connect(m_fontNameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_fillingField)
            return;
        const QString trimmed = text.trimmed();
        setPreviewFont(trimmed.isEmpty() ? defaultMarker() : trimmed);
    });
    return page;
}

QWidget *FontPickerDialog::_buildCustomFontList()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *add = new QPushButton(ShellTheme::icon(QStringLiteral("add")), T::pick("添加字体", "Add Font"),
                                page);
    add->setAutoDefault(false);
    layout->addWidget(add);
    connect(add, &QPushButton::clicked, this, &FontPickerDialog::_addCustomFont);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    m_customRows = new QWidget(scroll);
    m_customRowsLayout = new QVBoxLayout(m_customRows);
    scroll->setWidget(m_customRows);
    layout->addWidget(scroll, 1);
    rebuildCustomRows();
    return page;
}

// Replaces all rows with ones built from m_localCustomFonts, or with a hint when there are none.
// It runs while the page is built and after each successful add or delete.
void FontPickerDialog::rebuildCustomRows()
{
    // A row's own delete button may be what led here.
    clearLayoutSoon(m_customRowsLayout);
    if (m_localCustomFonts.isEmpty()) {
        auto *empty = new QLabel(m_customRows);
        empty->setAlignment(Qt::AlignCenter);
        // The label text is HTML, so the translated strings are escaped before they are inserted.
        empty->setText(QStringLiteral("<p style='font-size:48px'>A</p><p style='font-size:16px'>%1"
                                      "</p><p style='font-size:12px'>%2</p>")
                           .arg(T::pick("暂无自定义字体", "No custom fonts").toHtmlEscaped(),
                                T::pick("点击上方按钮添加字体文件",
                                        "Click the button above to add font files")
                                    .toHtmlEscaped()));
        empty->setObjectName(QStringLiteral("emptyState"));
        m_customRowsLayout->addWidget(empty, 1);
        return;
    }
    const FontManagerService &service = FontManagerService::instance();
    for (const QString &family : std::as_const(m_localCustomFonts)) {
        auto *row = new QWidget(m_customRows);
        row->setObjectName(QStringLiteral("customRow:") + family);
        // refreshSelection() reads the family back from this property through the button's parent,
        // so the "choose" button must stay a direct child of the row.
        row->setProperty(kRowFamily, family);
        auto *rowLayout = new QHBoxLayout(row);
        auto *choose = new QToolButton(row);
        choose->setObjectName(QStringLiteral("choose"));
        // Two lines: the display name from the service, then the raw family name.
        choose->setText(service.getFontDisplayName(family) + QLatin1Char('\n') + family);
        choose->setFont(FontFamilies::fontFor(family, choose->font()));
        choose->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // A click flips the checked state by itself; setPreviewFont() then sets it again from the
        // selection, so clicking the chosen row leaves it checked.
        choose->setCheckable(true);
        choose->setAutoRaise(true);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("delete"));
        remove->setIcon(ShellTheme::icon(QStringLiteral("delete")));
        remove->setToolTip(T::pick("删除字体", "Delete Font"));
        rowLayout->addWidget(choose, 1);
        rowLayout->addWidget(remove);
        m_customRowsLayout->addWidget(row);
        // `family` is captured by copy, since the loop variable refers into a list that is
        // replaced after an add or delete.
        connect(choose, &QToolButton::clicked, this, [this, family] { setPreviewFont(family); });
        connect(remove, &QToolButton::clicked, this, [this, family] { _deleteCustomFont(family); });
    }
    m_customRowsLayout->addStretch();
    // The new buttons start unchecked, so the current choice has to be marked again.
    refreshSelection();
}

// Entering the manual tab carries the candidate over into the field, with "Default" shown as empty
// text. Entering either other tab puts the candidate back to the font the dialog was opened with.
// With "Arial" current and "Georgia" previewed, switching to Custom previews "Arial" again.
void FontPickerDialog::selectTab(int tab)
{
    m_selectedTab = tab;
    // Already true after a click, but needed when the tab is chosen from code.
    m_tabs->button(tab)->setChecked(true);
    m_stack->setCurrentIndex(tab);
    if (tab == Manual) {
        // Keeps the setText() below from being taken for typing by the textChanged handler.
        m_fillingField = true;
        m_fontNameField->setText(m_previewFont == defaultMarker() ? QString() : m_previewFont);
        m_fillingField = false;
    } else {
        setPreviewFont(m_currentFont);
    }
}

// Used for marking entries only: an empty candidate counts as the current font here, whereas
// confirm() turns it into "Default".
QString FontPickerDialog::selectedFamily() const
{
    return m_previewFont.isEmpty() ? m_currentFont : m_previewFont;
}

void FontPickerDialog::setPreviewFont(const QString &family)
{
    m_previewFont = family;
    refreshSelection();
}

// Brings the preview and both lists in line with the candidate. It can run while the constructor
// is still building pages, hence the test of each pointer.
void FontPickerDialog::refreshSelection()
{
    const QString selected = selectedFamily();
    if (m_preview) {
        // Starts from the dialog's font each time, so the family of an earlier candidate does not
        // linger when the default is chosen.
        QFont font = FontFamilies::fontFor(m_previewFont, QDialog::font());
        font.setPixelSize(14);
        m_preview->setFont(font);
    }
    if (m_presetList) {
        for (int i = 0; i < m_presetList->count(); ++i) {
            QListWidgetItem *item = m_presetList->item(i);
            const bool match = item->data(kFamilyRole).toString() == selected;
            // Changes only the weight of the item's own font, so the entry stays drawn in its
            // family.
            QFont font = item->font();
            font.setBold(match);
            item->setFont(font);
            item->setSelected(match);
        }
    }
    if (m_customRows) {
        for (QToolButton *choose : m_customRows->findChildren<QToolButton *>(QStringLiteral("choose"))) {
            const QString family = choose->parent()->property(kRowFamily).toString();
            choose->setChecked(family == selected);
            QFont font = choose->font();
            font.setBold(family == selected);
            choose->setFont(font);
        }
    }
}

// The answer must be stored before accept(), because accept() emits finished(), on which pick()
// resumes and reads it.
void FontPickerDialog::confirm()
{
    m_answer = m_previewFont.isEmpty() ? defaultMarker() : m_previewFont;
    qCDebug(lcUi) << "FontPickerDialog: chose" << m_answer;
    accept();
}

// Announces the reset and also closes with "Default" as the answer, so a caller of pick() receives
// both the callback and a result.
void FontPickerDialog::resetToDefault()
{
    Q_EMIT resetRequested(defaultMarker());
    m_answer = defaultMarker();
    accept();
}

// Only announces the reset and moves the preview. If the user then cancels, pick() returns no
// value although `onReset` has already run.
void FontPickerDialog::resetKeepingOpen()
{
    Q_EMIT resetRequested(defaultMarker());
    setPreviewFont(defaultMarker());
}

// The returned task is not awaited: the work continues after this slot has returned, and its
// outcome reaches the user as notifications.
void FontPickerDialog::_addCustomFont()
{
    addCustomFontTask();
}

QCoro::Task<void> FontPickerDialog::addCustomFontTask()
{
    // The dialog can be closed and deleted during either await below, so `self` is tested before
    // members are used again.
    QPointer<FontPickerDialog> self(this);
    FilePicker::Request request;
    request.title = T::pick("选择字体文件", "Choose a font file");
    request.nameFilters = {
        T::pick("字体文件 (*.ttf *.otf *.TTF *.OTF)", "Font files (*.ttf *.otf *.TTF *.OTF)")};
    QCoro::Task<QString> picking = FilePicker::openFile(this, std::move(request));
    const QString path = co_await picking;
    if (!self)
        co_return;
    // An empty path means that the file dialog was cancelled.
    if (path.isEmpty()) {
        Notifier::instance().warning(QStringLiteral("选择字体被取消"));
        co_return;
    }
    bool added = false;
    try {
        QCoro::Task<bool> adding = FontManagerService::instance().addFontFromFile(path);
        added = co_await adding;
    } catch (const std::exception &e) {
        // Logged even if the dialog is gone; the notification is shown only while it exists.
        qCWarning(lcUi) << "adding a font failed:" << e.what();
        if (self)
            Notifier::instance().error(T::pick("添加字体时出错", "Error adding font"));
        co_return;
    }
    if (!self)
        co_return;
    // A false result without an exception is reported with the same message as a cancelled choice.
    if (!added) {
        Notifier::instance().warning(QStringLiteral("选择字体被取消"));
        co_return;
    }
    Q_EMIT customFontsChanged();
    // The list is read back from the service instead of appending locally, so the rows show what
    // the service now holds.
    m_localCustomFonts = FontManagerService::instance().getCustomFonts();
    rebuildCustomRows();
    Notifier::instance().info(T::pick("字体添加成功", "Font added successfully"));
}

void FontPickerDialog::_deleteCustomFont(const QString &family)
{
    deleteCustomFontTask(family);
}

// `family` is taken by value: the caller's string belongs to the handler of a row button, and that
// row is removed by rebuildCustomRows().
QCoro::Task<void> FontPickerDialog::deleteCustomFontTask(QString family)
{
    QPointer<FontPickerDialog> self(this);
    const QString name = family;
    QPointer<QMessageBox> ask = new QMessageBox(
        QMessageBox::Question, T::pick("确认删除字体", "Confirm Delete Font"),
        QStringLiteral("确定要删除字体 \"") + name + QStringLiteral("\" 吗？此操作不可撤销。"),
        QMessageBox::NoButton, this);
    PlainText::keepPlain(ask); // the family name comes from a font file
    ask->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole);
    // Accepting, so that it stands right of Cancel; drawn as destructive.
    QPushButton *remove = ask->addButton(T::pick("删除", "Delete"), QMessageBox::AcceptRole);
    remove->setProperty("destructive", true);
    ask->setDefaultButton(remove);
    // Shown without blocking; the box has this dialog as its parent and is deleted with it, which
    // the tests of `ask` below allow for.
    ask->open();
    co_await qCoro(ask.data(), &QDialog::finished);
    // The clicked button is compared instead of the result code, so closing the box by any other
    // means counts as a refusal.
    const bool confirmed = ask && ask->clickedButton() == remove;
    if (ask)
        ask->deleteLater();
    // The box is released above in either case, before this early exit.
    if (!self || !confirmed)
        co_return;
    bool deleted = false;
    try {
        QCoro::Task<bool> deleting = FontManagerService::instance().deleteCustomFont(name);
        deleted = co_await deleting;
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "deleting a font failed:" << e.what();
        if (self)
            Notifier::instance().error(T::pick("删除字体时出错", "Error deleting font"));
        co_return;
    }
    if (!self)
        co_return;
    // The service can refuse without throwing; the rows and the candidate then stay as they were.
    if (!deleted) {
        Notifier::instance().error(T::pick("字体删除失败", "Font delete failed"));
        co_return;
    }
    Q_EMIT customFontsChanged();
    m_localCustomFonts = FontManagerService::instance().getCustomFonts();
    // A deleted font cannot stay the candidate. This comes before rebuildCustomRows(), which
    // refreshes the marking from m_previewFont when rows remain.
    if (m_previewFont == name)
        m_previewFont = defaultMarker();
    rebuildCustomRows();
    Notifier::instance().info(T::pick("字体删除成功", "Font deleted successfully"));
}

} // namespace vanti::ui
