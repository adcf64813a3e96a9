/*
 * Shows one hub card and starts its imports and its download. The constructor turns the card's
 * four resource lists into section states, from which buildUi makes switches and buttons;
 * importSection later reads the chosen names back from those states. Event books, knowledge books
 * and prompt injections go to the importer as detached tasks, while the role and the stories wait
 * for a short timer and leave through closeWith as a request for the home page. updateBusy brings
 * the import buttons in line with the page's own flags and the importer's state.
 */
#include "ui/discovery/CharacterDetailPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/discovery/HubPictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kDetailMaxWidth = 560;

// The card's picture in a square as wide as the column.
class HubPictureBox : public QWidget
{
public:
    // The signal reports changes for all pictures, so the url is compared before repainting. Using
    // this widget as the context ends the connection when it is destroyed.
    HubPictureBox(QString url, QWidget *parent) : QWidget(parent), m_url(std::move(url))
    {
        setObjectName(QStringLiteral("picture"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(&HubPictures::instance(), &HubPictures::pictureChanged, this,
                [this](const QString &url) {
                    if (url == m_url)
                        update();
                });
    }
    bool hasHeightForWidth() const override { return true; }
    // Height equals width, so a column 500 wide gives a box 500 high; the layout asks for this
    // because hasHeightForWidth() is true.
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {kDetailMaxWidth, kDetailMaxWidth}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        // The clip has to be set before the picture is painted, since it is what rounds the
        // corners.
        painter.setClipPath(clip);
        HubPictures::instance().paint(painter, rect(), m_url, ShellTheme::scheme().surfaceContainerHigh);
    }

private:
    QString m_url;
};

// Asks on behalf of a running import. The arguments are taken by value because the coroutine is
// suspended while the box is open, when a caller's references could already be gone. A page that
// no longer exists answers no.
QCoro::Task<bool> askToReplace(QPointer<QWidget> parent, QString name)
{
    if (!parent)
        co_return false;
    // Shared between the coroutine and the box's callback, so it lives as long as either needs it.
    // It starts as false, so closing the box without confirming means no.
    auto confirmed = std::make_shared<bool>(false);
    QMessageBox *box = openConfirmBox(
        parent, QStringLiteral("replaceBox"), T::pick("替换已有内容", "Replace existing items"),
        T::pick("“%1”已存在。是否替换本次导入中所有已存在的同名内容？",
                "\"%1\" already exists. Replace every existing item of the same name in this import?")
            .arg(name),
        [confirmed] { *confirmed = true; });
    auto closing = openAndWait(box);
    co_await closing;
    co_return *confirmed;
}

// Collects the paths of the named entries in list order. Entries that share a name all count: for
// A/p1, B/p2, A/p3 and the name A the result is p1, p3. A value that is not an array gives an
// empty list.
QStringList pathsOf(const Record &list, const QStringList &names)
{
    QStringList paths;
    if (!list.is_array())
        return paths;
    for (const Record &entry : list) {
        if (!entry.is_object() || !names.contains(json::getString(entry, "name")))
            continue;
        // An entry without a text path is passed over, so the result can be empty even though
        // names were chosen.
        const auto path = entry.find("path");
        if (path != entry.end() && path->is_string())
            paths << toQ(path->get_ref<const std::string &>());
    }
    return paths;
}

} // namespace

CharacterDetailPage::CharacterDetailPage(Record character, QWidget *parent)
    : QWidget(parent), m_character(std::move(character)), m_importer(hub::HubResourceImporter::create())
{
    setObjectName(QStringLiteral("characterDetailPage"));
    // The order must match the Section enum, because stateOf uses the enum value as an index into
    // this list.
    m_sections = {{Section::Stories, "stories", {}, nullptr, {}},
                  {Section::EventBooks, "eventBooks", {}, nullptr, {}},
                  {Section::KnowledgeBases, "knowledgeBases", {}, nullptr, {}},
                  {Section::PromptInjections, "promptInjections", {}, nullptr, {}}};
    // Every entry starts selected; entries of one name share one switch. An entry without a
    // text name cannot be shown or chosen and is left out.
    for (SectionState &state : m_sections) {
        const auto list = m_character.find(state.key);
        if (list == m_character.end() || !list->is_array())
            continue;
        for (const Record &entry : *list) {
            const auto name = entry.is_object() ? entry.find("name") : entry.end();
            if (!entry.is_object() || name == entry.end() || !name->is_string())
                continue;
            const QString text = toQ(name->get_ref<const std::string &>());
            // Keeps the first position of a repeated name: A, B, A becomes A, B. A linear search
            // preserves the list order that the switches are shown in.
            const bool known = std::any_of(state.selected.begin(), state.selected.end(),
                                           [&](const auto &pair) { return pair.first == text; });
            if (!known)
                state.selected.append({text, true});
        }
    }
    // The importer is held by a shared pointer and may outlive the page, so its callback keeps a
    // guarded pointer that turns null when the page is destroyed.
    QPointer<QWidget> self(this);
    m_importer->setConfirmReplace([self](QString name) { return askToReplace(self, std::move(name)); });
    connect(m_importer.get(), &hub::HubResourceImporter::busyChanged, this, &CharacterDetailPage::updateBusy);
    // Must come before updateBusy, which uses m_importButton without a null check.
    buildUi();
    updateBusy();
}

CharacterDetailPage::~CharacterDetailPage() = default;

void CharacterDetailPage::buildUi()
{
    QVBoxLayout *content = PageTitleBar::layOutPage(this, json::getString(m_character, "name"), &m_bar);
    QToolButton *action = m_bar->addAction(QStringLiteral("import"), T::pick("导入", "Import"));
    action->setObjectName(QStringLiteral("importAction"));
    // Runs the same slot as the large Import button. updateBusy does not disable this action, so a
    // second press is stopped by the m_roleBusy check in _handleSave.
    connect(action, &QToolButton::clicked, this, &CharacterDetailPage::_handleSave);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("detailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("detailContent"));
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(16, 8, 16, 24);
    QVBoxLayout *column = addReadableColumn(row, inner, kDetailMaxWidth);
    column->setSpacing(12);
    scroll->setWidget(inner);
    content->addWidget(scroll, 1);

    const QString cover = json::getString(m_character, "coverUrl");
    // The cover is preferred for display and imageUrl is the fallback; the role import sends
    // imageUrl in either case.
    column->addWidget(new HubPictureBox(cover.isEmpty() ? json::getString(m_character, "imageUrl") : cover, inner));

    auto *intro = new QLabel(json::getString(m_character, "intro"), inner);
    intro->setObjectName(QStringLiteral("intro"));
    // Keeps markup in the card's text from being rendered as rich text; the entry names are shown
    // the same way.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(intro);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_downloadButton = new QPushButton(ShellTheme::icon(QStringLiteral("download")), T::pick("下载", "Download"), inner);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    connect(m_downloadButton, &QPushButton::clicked, this, &CharacterDetailPage::_handleDownload);
    m_importButton = new QPushButton(ShellTheme::icon(QStringLiteral("import"), ShellTheme::scheme().onPrimary),
                                     T::pick("导入", "Import"), inner);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setProperty("primary", true);
    connect(m_importButton, &QPushButton::clicked, this, &CharacterDetailPage::_handleSave);
    buttons->addWidget(m_downloadButton, 1);
    buttons->addWidget(m_importButton, 1);
    column->addLayout(buttons);

    for (SectionState &state : m_sections) {
        // A section without usable entries gets no widgets, so its button stays null and its
        // switch list empty. updateBusy and the accessors rely on that.
        if (!state.selected.isEmpty())
            buildSection(column, state);
    }
    column->addStretch(1);
}

QString CharacterDetailPage::sectionLabel(Section section) const
{
    switch (section) {
    case Section::Stories:
        return T::pick("角色故事", "Role story");
    case Section::EventBooks:
        return T::pick("事件书", "Event book");
    case Section::KnowledgeBases:
        return T::pick("知识库", "Knowledge book");
    case Section::PromptInjections:
        break;
    }
    return T::pick("提示词注入", "Prompt injection");
}

// Adds the title, a row per entry and the import button to the column, and stores the switches and
// the button in the state so that setSelected and updateBusy can reach them.
void CharacterDetailPage::buildSection(QVBoxLayout *column, SectionState &state)
{
    QWidget *parent = column->parentWidget();
    const QString label = sectionLabel(state.section);
    auto *title = new QLabel(label, parent);
    title->setObjectName(QStringLiteral("sectionTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setBold(true);
    title->setFont(font);
    title->setContentsMargins(0, 12, 0, 0);
    column->addWidget(title);
    for (auto &[name, on] : state.selected) {
        auto *row = new QHBoxLayout;
        auto *text = new QLabel(name, parent);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto *toggle = new ToggleSwitch(parent);
        toggle->setChecked(on);
        toggle->setAccessibleName(name);
        // Copies for the lambda, which runs long after the loop's references have ended.
        const Section section = state.section;
        const QString key = name;
        connect(toggle, &ToggleSwitch::toggled, this,
                [this, section, key](bool checked) { setSelected(section, key, checked); });
        row->addWidget(toggle);
        column->addLayout(row);
        state.switches.append({name, toggle});
    }
    // Indexed by the Section value, so the order must follow the enum.
    static const char *const icons[] = {"list", "bolt", "lightbulb", "terminal"};
    state.button = new QPushButton(ShellTheme::icon(QLatin1String(icons[int(state.section)])),
                                   T::pick("导入选中的", "Import selected ") + label, parent);
    state.button->setObjectName(QStringLiteral("importSection_") + QLatin1String(state.key));
    const Section section = state.section;
    connect(state.button, &QPushButton::clicked, this, [this, section] { importSection(section); });
    column->addWidget(state.button);
}

// Relies on m_sections keeping the enum's order and its size after construction; the returned
// pointer refers directly into that list.
CharacterDetailPage::SectionState *CharacterDetailPage::stateOf(Section section)
{
    return &m_sections[int(section)];
}

const CharacterDetailPage::SectionState *CharacterDetailPage::stateOf(Section section) const
{
    return &m_sections[int(section)];
}

QList<QPair<QString, bool>> CharacterDetailPage::selection(Section section) const
{
    return stateOf(section)->selected;
}

// Called both by a switch and from outside. The selection is written first and a switch is touched
// just when it differs, so a toggled signal coming back from setChecked finds nothing left to
// change. An unknown name has no effect.
void CharacterDetailPage::setSelected(Section section, const QString &name, bool on)
{
    SectionState *state = stateOf(section);
    for (auto &pair : state->selected) {
        if (pair.first == name)
            pair.second = on;
    }
    for (const auto &[switchName, toggle] : state->switches) {
        if (switchName == name && toggle->isChecked() != on)
            toggle->setChecked(on);
    }
}

QPushButton *CharacterDetailPage::sectionButton(Section section) const
{
    return stateOf(section)->button;
}

ToggleSwitch *CharacterDetailPage::sectionSwitch(Section section, const QString &name) const
{
    for (const auto &[switchName, toggle] : stateOf(section)->switches) {
        if (switchName == name)
            return toggle;
    }
    return nullptr;
}

// Recomputes the enabled states from scratch, so it can be called after any change. The role and
// the stories have flags in the page; the other three kinds are asked of the importer, whose
// busyChanged signal also leads here.
void CharacterDetailPage::updateBusy()
{
    using Kind = hub::HubResourceImporter::Kind;
    m_importButton->setEnabled(!m_roleBusy);
    const std::pair<Section, bool> busy[] = {
        {Section::Stories, m_storiesBusy},
        {Section::EventBooks, m_importer->isBusy(Kind::EventBooks)},
        {Section::KnowledgeBases, m_importer->isBusy(Kind::KnowledgeBooks)},
        {Section::PromptInjections, m_importer->isBusy(Kind::PromptInjections)}};
    for (const auto &[section, on] : busy) {
        // Null for a section that had no entries to show.
        if (QPushButton *button = stateOf(section)->button)
            button->setEnabled(!on);
    }
}

void CharacterDetailPage::importSection(Section section)
{
    const SectionState *state = stateOf(section);
    QStringList names;
    // Names are gathered in display order, with one for each distinct name; matching them to list
    // entries is left to the code that receives them.
    for (const auto &[name, on] : state->selected) {
        if (on)
            names << name;
    }
    const QString label = sectionLabel(section);
    if (names.isEmpty()) {
        ToastUtils::showWarning(T::pick("请至少选择一个", "Please select at least one ") + label);
        return;
    }
    // Falls back to a null Record when the card lacks this key.
    const Record list = m_character.value(state->key, Record());
    switch (section) {
    case Section::Stories:
        _importSelectedStories(names);
        return;
    case Section::EventBooks:
        runDetached(m_importer->importEventBooks(list, names), lcRoles, QStringLiteral("Event book import:"));
        return;
    case Section::KnowledgeBases:
        runDetached(m_importer->importKnowledgeBooks(list, names), lcRoles, QStringLiteral("Knowledge import:"));
        return;
    case Section::PromptInjections:
        runDetached(m_importer->importPromptInjections(list, names), lcRoles, QStringLiteral("Prompt import:"));
        return;
    }
}

// Imports nothing itself: it resolves the names to paths, then closes the page with them after the
// delay. The flag is set before the wait so that a second press meanwhile is dropped.
void CharacterDetailPage::_importSelectedStories(const QStringList &names)
{
    if (m_storiesBusy)
        return;
    ToastUtils::showInfo(T::pick("正在导入故事，请耐心等候...", "Importing story, please wait..."));
    m_storiesBusy = true;
    updateBusy();
    const QStringList addresses = pathsOf(m_character.value("stories", Record()), names);
    // None of the chosen entries had a path: the button is released at once and the page stays
    // open.
    if (addresses.isEmpty()) {
        m_storiesBusy = false;
        updateBusy();
        return;
    }
    // With the page as context, the timer's function does not run if the page is destroyed before
    // the delay is over.
    QTimer::singleShot(Intervals::current().importCloseMs, this, [this, addresses] {
        m_storiesBusy = false;
        updateBusy();
        closeWith(Record{{"type", "stories"}, {"data", json::fromStringList(addresses)}});
    });
}

// The role itself is not loaded here; after the delay the request carries the card's imageUrl to
// whoever handles importRequested.
void CharacterDetailPage::_handleSave()
{
    if (m_roleBusy)
        return;
    ToastUtils::showInfo(T::pick("正在导入角色，请耐心等候...", "Importing role, please wait..."));
    m_roleBusy = true;
    updateBusy();
    QTimer::singleShot(Intervals::current().importCloseMs, this, [this] {
        m_roleBusy = false;
        updateBusy();
        // Comes last because closeWith may take the page off the screen.
        closeWith(Record{{"type", "role"}, {"data", toStd(json::getString(m_character, "imageUrl"))}});
    });
}

// Hands over the whole card and changes no page state, so the page stays open and the button
// enabled.
void CharacterDetailPage::_handleDownload()
{
    runDetached(m_importer->download(m_character), lcRoles, QStringLiteral("Card download:"));
}

// Sends at most one request per page, as m_closing is not reset. The role and story timers can
// overlap: with a delay of 300 ms, starts at 0 and 100 would fire at 300 and 400, and if the page
// still exists the second one ends at this check.
void CharacterDetailPage::closeWith(const Record &request)
{
    if (m_closing)
        return;
    m_closing = true;
    // Emitted before leaving, so directly connected receivers run while the page is still in
    // place.
    Q_EMIT importRequested(request);
    AppNavigator *navigator = AppNavigator::of(this);
    // Pops just when this page is on top; otherwise the navigator would remove a different page. A
    // page shown as a window of its own, as happens without a navigator, is closed instead.
    if (navigator && navigator->top() == this)
        navigator->pop();
    else if (isWindow())
        close();
}

} // namespace vanti::ui
