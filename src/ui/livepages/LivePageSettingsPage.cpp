/*
 * Shows a two-tab settings form: one tab picks the API configuration used for LivePage generation,
 * the other edits name/value variables. The constructor builds both tabs first and calls load()
 * last, because load() puts its rows into the layouts and button group the builders create. From
 * then on the choice lives in m_selectedId and the variables live only in the line edits of their
 * rows. Nothing reaches StorageService until save() collects both, writes them one after the
 * other, emits saved and pops the page.
 */
#include "ui/livepages/LivePageSettingsPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kSettingsColumnWidth = 760;

// The colour comes from the scheme at the moment the label is made. With small set the font
// shrinks to 85%, so 10 pt becomes 8.5 pt.
QLabel *settingsNote(const QString &text, QWidget *parent, bool small = false)
{
    auto *label = PlainText::label(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurfaceVariant);
    label->setPalette(palette);
    if (small) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

// A tab's body: a heading and its explanation over a scrolling column; answers the column.
QVBoxLayout *tabColumn(QWidget *tab, const QString &heading, const QString &explanation)
{
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = addFormColumn(tab, outer, kSettingsColumnWidth);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    // Widgets are parented to the widget that holds the column, not to the tab itself, so they
    // belong where the layout places them.
    QWidget *parent = column->parentWidget();
    column->addWidget(makeBoldLabel(heading, parent));
    column->addWidget(settingsNote(explanation, parent));
    column->addSpacing(8);
    return column;
}

// A config row: a click anywhere on it chooses its radio.
class ConfigRow : public QFrame
{
public:
    // The radio is a plain pointer; load() makes it a child of this row, so the two go together.
    ConfigRow(QRadioButton *radio, QWidget *parent) : QFrame(parent), m_radio(radio) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing outside the row cancels the choice. click() is used rather than setChecked()
        // because it emits clicked, the signal load() ties to select().
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_radio->click();
        QFrame::mouseReleaseEvent(event);
    }

private:
    QRadioButton *m_radio;
};

} // namespace

LivePageSettingsPage::LivePageSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("livePageSettingsPage"));
    setWindowTitle(T::pick("设置", "Settings"));
    QVBoxLayout *content = PageTitleBar::layOutPage(this, windowTitle(), &m_bar);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_saveAction = m_bar->addAction(QStringLiteral("check_circle"), T::pick("保存", "Save"));
    m_saveAction->setObjectName(QStringLiteral("saveAction"));
    // The returned task is dropped: a QCoro task starts at once and runs on without a holder, so
    // save() itself has to cope with the page going away.
    connect(m_saveAction, &QToolButton::clicked, this, [this] { save(); });

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("livePageSettingsTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(true);
    m_tabs->addTab(T::pick("API配置", "API Configuration"));
    m_tabs->addTab(T::pick("环境变量", "Environment Variables"));
    content->addWidget(m_tabs);
    m_stack = new QStackedWidget(this);
    // The stack's order must match the tabs' order, since the tab index is passed straight on as
    // the stack index: 0 is the API tab, 1 the variables.
    m_stack->addWidget(buildApiTab());
    m_stack->addWidget(buildVariablesTab());
    content->addWidget(m_stack, 1);
    connect(m_tabs, &QTabBar::currentChanged, m_stack, &QStackedWidget::setCurrentIndex);
    load();
}

// Goes through the tab bar, whose currentChanged signal then moves the stack, so the two stay in
// step.
void LivePageSettingsPage::setCurrentTab(int tab)
{
    m_tabs->setCurrentIndex(tab);
}

QWidget *LivePageSettingsPage::buildApiTab()
{
    auto *tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("apiTab"));
    QVBoxLayout *column = tabColumn(tab, T::pick("LivePage 生成 API 配置", "LivePage Generation API Config"),
                                    T::pick("选择用于 AI 生成 LivePage 内容的 API 配置",
                                            "Select the API configuration used for AI LivePage generation"));
    m_configList = new QVBoxLayout;
    m_configList->setSpacing(6);
    column->addLayout(m_configList);
    column->addStretch(1);
    // Each radio sits in a row of its own, and Qt's automatic exclusion only covers buttons with
    // the same parent; the group makes them exclusive across rows.
    m_radios = new QButtonGroup(this);
    return tab;
}

QWidget *LivePageSettingsPage::buildVariablesTab()
{
    auto *tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("variablesTab"));
    // Pages read the variables from window.vanti.env, where the overlay merges them.
    QVBoxLayout *column = tabColumn(tab, T::pick("全局环境变量", "Global Environment Variables"),
                                    T::pick("这些环境变量将在所有 LivePage 中可用，通过 window.vanti.env 访问",
                                            "These variables will be available to all LivePages via "
                                            "window.vanti.env"));
    QWidget *parent = column->parentWidget();
    m_variablesEmpty = new QWidget(parent);
    m_variablesEmpty->setObjectName(QStringLiteral("variablesEmpty"));
    auto *empty = new QVBoxLayout(m_variablesEmpty);
    auto *icon = new QLabel(m_variablesEmpty);
    icon->setPixmap(ShellTheme::icon(QStringLiteral("tune"), ShellTheme::scheme().onSurfaceVariant, 56)
                        .pixmap(56, 56));
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    QLabel *emptyText = settingsNote(T::pick("还没有环境变量", "No environment variables yet"), m_variablesEmpty);
    emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText);
    column->addWidget(m_variablesEmpty);
    // Placed between the empty notice and the add button, so new rows appear above the button.
    m_variableList = new QVBoxLayout;
    m_variableList->setSpacing(6);
    column->addLayout(m_variableList);
    m_addVariable = new QPushButton(ShellTheme::icon(QStringLiteral("add")),
                                    T::pick("添加环境变量", "Add Environment Variable"), parent);
    m_addVariable->setObjectName(QStringLiteral("addVariableButton"));
    column->addWidget(m_addVariable);
    column->addStretch(1);
    connect(m_addVariable, &QPushButton::clicked, this, [this] { addVariableRow(); });
    return tab;
}

// Meant to run once, on freshly built tabs: it appends rows without removing earlier ones, so a
// second call would list everything twice.
void LivePageSettingsPage::load()
{
    // Preferences are read from memory: the page is filled at once.
    StorageService storage;
    const QList<Record> configs = storage.getApiConfigs();
    m_selectedId = storage.getLivePageApiConfigId();
    // Without a stored choice the active configuration is preselected, in memory only until
    // save(). If that has no id either, m_selectedId stays unset and save() asks for a choice.
    if (!m_selectedId) {
        const Record active = storage.getActiveApiConfig();
        if (active.is_object() && active.contains("id"))
            m_selectedId = json::getString(active, "id");
    }
    const auto &s = ShellTheme::scheme();
    for (const Record &config : configs) {
        const QString id = json::getString(config, "id");
        auto *radio = new QRadioButton;
        radio->setObjectName(QStringLiteral("configRadio"));
        radio->setProperty("configId", id);
        auto *row = new ConfigRow(radio, m_configList->parentWidget());
        row->setObjectName(QStringLiteral("configRow"));
        // showSelection() compares this property with m_selectedId to find the row to mark.
        row->setProperty("configId", id);
        row->setCursor(Qt::PointingHandCursor);
        // The second rule depends on the dynamic property "selected", which showSelection() sets.
        row->setStyleSheet(QStringLiteral("#configRow { border-radius: 10px; background: %1; }"
                                          "#configRow[selected=\"true\"] { background: %2; }")
                               .arg(s.surfaceContainer.name(), s.secondaryContainer.name()));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 12, 8);
        radio->setParent(row);
        layout->addWidget(radio);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString name = json::getString(config, "name");
        auto *title = PlainText::label(name.isEmpty() ? QStringLiteral("Unknown") : name, row);
        title->setObjectName(QStringLiteral("configTitle"));
        texts->addWidget(title);
        QLabel *subtitle = settingsNote(json::getString(config, "apiSpec") + QStringLiteral(" - ") +
                                          json::getString(config, "chatModel"),
                                      row, true);
        subtitle->setObjectName(QStringLiteral("configSubtitle"));
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        m_radios->addButton(radio);
        // Connected to clicked, not toggled: setChecked() in showSelection() emits toggled but not
        // clicked, so marking a row never calls select() again.
        connect(radio, &QRadioButton::clicked, this, [this, id] { select(id); });
        m_configList->addWidget(row);
        m_configRows << row;
    }
    const Record variables = storage.getLivePageEnvVariables();
    // Whatever type a value was stored with, its row holds text, and save() writes it back as a
    // string.
    for (auto it = variables.begin(); it != variables.end(); ++it)
        addVariableRow(toQ(it.key()), json::toText(it.value()));
    showSelection();
    // Needed even though addVariableRow() calls it too: with no stored variables no row is added,
    // and the notice would not be updated.
    showVariablesEmpty();
}

void LivePageSettingsPage::select(const QString &id)
{
    m_selectedId = id;
    showSelection();
}

void LivePageSettingsPage::showSelection()
{
    // Only the first row of the chosen id is marked, as a radio group shows one choice.
    bool marked = false;
    // With rows a, b, b and b selected, the second row is marked and the third is not, because
    // marked is already true by then.
    for (QWidget *row : std::as_const(m_configRows)) {
        const bool selected =
            !marked && m_selectedId && row->property("configId").toString() == *m_selectedId;
        marked = marked || selected;
        auto *radio = row->findChild<QRadioButton *>();
        // An exclusive group ignores unchecking its checked button; the old radio goes off when
        // the newly marked one is checked.
        radio->setChecked(selected);
        row->setProperty("selected", selected);
        // A style sheet does not re-evaluate property selectors by itself; unpolishing and
        // polishing makes the new background show.
        row->style()->unpolish(row);
        row->style()->polish(row);
    }
    // The loop cannot clear the last checked radio while the group is exclusive, so exclusion is
    // lifted for the moment. m_selectedId keeps the unlisted id, and save() writes that id unless
    // a row is chosen.
    if (!marked) {
        // No radio of the group stays checked when the chosen config is not listed.
        m_radios->setExclusive(false);
        for (QAbstractButton *radio : m_radios->buttons())
            radio->setChecked(false);
        m_radios->setExclusive(true);
    }
}

// Serves both stored variables and the add button. The object names given to the two edits are
// what variableRows() finds them by, so they must change together.
void LivePageSettingsPage::addVariableRow(const QString &name, const QString &value)
{
    auto *row = new QFrame(m_variableList->parentWidget());
    row->setObjectName(QStringLiteral("variableRow"));
    row->setStyleSheet(QStringLiteral("#variableRow { border-radius: 10px; background: %1; }")
                           .arg(ShellTheme::scheme().surfaceContainer.name()));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 6, 6, 6);
    auto *key = new QLineEdit(name, row);
    key->setObjectName(QStringLiteral("variableName"));
    key->setPlaceholderText(QStringLiteral("Key"));
    auto *text = new QLineEdit(value, row);
    text->setObjectName(QStringLiteral("variableValue"));
    text->setPlaceholderText(QStringLiteral("Value"));
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeVariable"));
    remove->setIcon(ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error));
    remove->setToolTip(T::pick("删除", "Delete"));
    remove->setAutoRaise(true);
    layout->addWidget(key, 2);
    layout->addWidget(text, 3);
    layout->addWidget(remove);
    m_variableList->addWidget(row);
    m_variableRows << row;
    // The index is looked up at the click, since removals shift it: after row 0 of three goes, the
    // last row is 1, not 2. A row already removed gives -1, which removeVariableRow() ignores.
    connect(remove, &QToolButton::clicked, this,
            [this, row] { removeVariableRow(int(m_variableRows.indexOf(row))); });
    showVariablesEmpty();
}

void LivePageSettingsPage::removeVariableRow(int index)
{
    if (index < 0 || index >= m_variableRows.size())
        return;
    // Taken off the list first, so save() and the empty check no longer count it while its
    // deletion is pending.
    QWidget *row = m_variableRows.takeAt(index);
    row->hide();
    row->deleteLater(); // its delete button may still be in its click
    showVariablesEmpty();
}

void LivePageSettingsPage::showVariablesEmpty()
{
    m_variablesEmpty->setVisible(m_variableRows.isEmpty());
}

// Returns the live edits in display order; the pointers hold only as long as their rows, so read
// them before control returns to the event loop.
QList<QPair<QLineEdit *, QLineEdit *>> LivePageSettingsPage::variableRows() const
{
    QList<QPair<QLineEdit *, QLineEdit *>> out;
    for (QWidget *row : m_variableRows)
        out.append(qMakePair(row->findChild<QLineEdit *>(QStringLiteral("variableName")),
                             row->findChild<QLineEdit *>(QStringLiteral("variableValue"))));
    return out;
}

// Names and values are trimmed, rows with a blank name are skipped, and a later duplicate wins: ("
// A ", "1"), ("", "x"), ("A", "2 ") gives {"A": "2"}. An empty value is kept, and no rows give an
// empty object.
Record LivePageSettingsPage::variablesOf(const QList<QPair<QString, QString>> &rows)
{
    Record out = Record::object();
    for (const auto &[name, value] : rows) {
        const QString key = name.trimmed();
        if (key.isEmpty())
            continue;
        out[toStd(key)] = toStd(value.trimmed());
    }
    return out;
}

QCoro::Task<void> LivePageSettingsPage::save()
{
    // A second call during a save ends here. Only the failure path clears the flag; success ends
    // by popping the page.
    if (m_saving)
        co_return;
    if (!m_selectedId) {
        ToastUtils::showWarning(T::pick("请先选择一个 API 配置", "Please select an API configuration first"));
        co_return;
    }
    // The form is read before the first co_await, so edits made while storing is under way are not
    // part of this save.
    QList<QPair<QString, QString>> rows;
    for (const auto &[name, value] : variableRows())
        rows.append(qMakePair(name->text(), value->text()));
    const Record variables = variablesOf(rows);
    // The page can be destroyed while the coroutine is suspended; this pointer then turns null and
    // must be checked before members are touched again.
    QPointer<LivePageSettingsPage> self(this);
    m_saving = true;
    m_saveAction->setEnabled(false);
    try {
        StorageService storage;
        auto storingId = storage.setLivePageApiConfigId(*m_selectedId);
        co_await std::move(storingId);
        // Runs without checking self because it uses only locals of the coroutine: the variables
        // are still stored when the page has gone. If storing the id throws, this step is skipped.
        auto storingVariables = storage.saveLivePageEnvVariables(variables);
        co_await std::move(storingVariables);
    } catch (const std::exception &e) {
        // Logged before the check, so a failure leaves a trace even when no page remains to show
        // the toast.
        qCWarning(lcUi) << "LivePage settings: saving failed:" << describeError(e);
        if (!self)
            co_return;
        // Unlocks the page with its edits still in place, so the user can try again.
        m_saving = false;
        m_saveAction->setEnabled(true);
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + exceptionText(e));
        co_return;
    }
    if (!self)
        co_return;
    ToastUtils::showInfo(T::pick("设置已保存", "Settings saved"));
    // Emitted before the pop, while the page is still on show; nothing after the pop touches a
    // member.
    Q_EMIT saved();
    AppNavigator::popWithResult(this, QVariant(true));
}

} // namespace vanti::ui
