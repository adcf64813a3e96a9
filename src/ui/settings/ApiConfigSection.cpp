/*
 * Shows the stored API configs as a deck of cards and carries the user's changes back to the
 * store. Data runs from the store through setConfigs() into m_configs, and from there through
 * shownIndexes(), makeCard() and layoutCards() to the screen. Changes are made to m_configs first,
 * then save() writes it and rebuildCards() redraws the deck. Two kinds of number are in use:
 * marker, edit and delete take an index into the full list, while taps and m_selected count among
 * the cards shown. Until setStore() supplies a store, loading, saving and the editor do nothing.
 */
#include "ui/settings/ApiConfigSection.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ApiConfigList.h"
#include "ui/common/DeferredDelete.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kCardHeight = 200;
// Card height plus 16, so spread cards stand 16 pixels apart.
constexpr int kSpreadStep = 216;
// Far less than the card height: stacked cards overlap, and each one but the last shows a 10-pixel
// strip at its top.
constexpr int kStackStep = 10;

// A card that reports plain clicks (not those on its buttons).
class CardFrame : public QFrame
{
public:
    // Set by rebuildCards() after makeCard() has returned; while it is empty, clicks do nothing.
    std::function<void()> onClick;
    using QFrame::QFrame;

protected:
    // The buttons accept their own mouse events, so those do not arrive here. The pressed widget
    // receives the release even when the pointer has left it, hence the rect() test: dragging off
    // the card cancels the click. The handler may rebuild the deck while this card is still needed
    // for the base call, which is why rebuildCards() defers the deletion.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && onClick)
            onClick();
        QFrame::mouseReleaseEvent(event);
    }
};

QLabel *infoLine(QWidget *parent, const QString &glyph, const QString &text)
{
    auto *label = new QLabel(QStringLiteral("%1  %2").arg(glyph, text), parent);
    // The text comes from the config record; QLabel's automatic detection could otherwise render a
    // value that looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,200); background: transparent;"));
    return label;
}

// The active marker: a filled check-circle, or an empty ring.
QIcon markerIcon(bool active, const QColor &fill, const QColor &onFill)
{
    // The pixmap has 44 x 44 device pixels but is painted in 22 x 22 logical coordinates, which
    // keeps the marker sharp on high-density screens.
    const qreal dpr = 2.0;
    QPixmap pm(int(22 * dpr), int(22 * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (active) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(QRectF(1, 1, 20, 20));
        p.setPen(QPen(onFill, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF tick[] = {{6.5, 11.5}, {9.8, 14.6}, {15.8, 8}};
        p.drawPolyline(tick, 3);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 120), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the outline, so the ring reaches from 1 to 21, the same
        // outer size as the filled circle; the marker does not seem to jump when its state
        // changes.
        p.drawEllipse(QRectF(2, 2, 18, 18));
    }
    return QIcon(pm);
}

} // namespace

// Overwrites the label's object name, so a caller that wants its own has to set it afterwards, as
// the constructor does. The font grows relative to its present size: 10 pt becomes 12 pt, and a
// second call on the same label would make it 14.4 pt.
void ApiConfigSection::styleHeading(QLabel *label)
{
    label->setObjectName(QStringLiteral("sectionHeading"));
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    label->setFont(f);
    label->setContentsMargins(4, 12, 0, 2);
}

ApiConfigSection::ApiConfigSection(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    m_title = new QLabel(this);
    styleHeading(m_title);
    m_title->setObjectName(QStringLiteral("apiHeading"));
    header->addWidget(m_title);
    header->addStretch(1);
    m_searchButton = new QToolButton(this);
    m_searchButton->setObjectName(QStringLiteral("apiSearchButton"));
    const QColor iconColor = ShellTheme::scheme().onSurface;
    m_searchButton->setIcon(ShellTheme::icon(QStringLiteral("search"), iconColor, 20));
    m_searchButton->setIconSize(QSize(20, 20));
    m_searchButton->setAutoRaise(true);
    connect(m_searchButton, &QToolButton::clicked, this, &ApiConfigSection::openSearch);
    header->addWidget(m_searchButton, 0, Qt::AlignBottom);
    m_addButton = new QToolButton(this);
    m_addButton->setObjectName(QStringLiteral("apiAddButton"));
    m_addButton->setIcon(ShellTheme::icon(QStringLiteral("add"), iconColor, 20));
    m_addButton->setIconSize(QSize(20, 20));
    m_addButton->setAutoRaise(true);
    connect(m_addButton, &QToolButton::clicked, this, &ApiConfigSection::handleAddConfig);
    header->addWidget(m_addButton, 0, Qt::AlignBottom);
    layout->addLayout(header);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("apiSearchField"));
    m_search->setClearButtonEnabled(false);
    m_search->addAction(ShellTheme::icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
    auto *closeAction = m_search->addAction(ShellTheme::icon(QStringLiteral("close")),
                                            QLineEdit::TrailingPosition);
    connect(closeAction, &QAction::triggered, this, &ApiConfigSection::closeSearch);
    // textEdited reports typing but not changes made by code, so the clear() in closeSearch() does
    // not come back through here and the deck is rebuilt once.
    connect(m_search, &QLineEdit::textEdited, this, &ApiConfigSection::setQuery);
    m_search->hide();
    layout->addWidget(m_search);

    m_deck = new QWidget(this);
    m_deck->setObjectName(QStringLiteral("apiDeck"));
    // Lives in the deck, which has no layout; layoutCards() gives it its place, like the cards.
    m_empty = new QLabel(m_deck);
    m_empty->setObjectName(QStringLiteral("apiEmptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_deck);

    // Has to come before retranslate(), which picks the button's tool tip by its enabled state.
    // The editor hook is looked up here once for this button, so it must be installed before the
    // section is built.
    m_addButton->setEnabled(static_cast<bool>(SettingsHooks::apiConfigEditor()));
    retranslate();
    rebuildCards();
}

void ApiConfigSection::retranslate()
{
    m_title->setText(T::pick("API设置", "API Settings"));
    m_searchButton->setToolTip(T::pick("搜索API配置...", "Search API configurations..."));
    m_search->setPlaceholderText(T::pick("搜索API配置...", "Search API configurations..."));
    m_empty->setText(T::pick("没有匹配的API配置", "No matching API configurations"));
    m_addButton->setToolTip(m_addButton->isEnabled()
                                ? T::pick("添加", "Add")
                                : T::pick("API配置编辑器尚不可用",
                                          "The API configuration editor is not available yet"));
}

void ApiConfigSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The cards carry texts too (buttons, tooltips); rebuilt once the event is over.
        QMetaObject::invokeMethod(this, &ApiConfigSection::rebuildCards, Qt::QueuedConnection);
    }
}

// The pointer is kept and used by later loads, saves and edits, so the store has to outlive the
// section.
void ApiConfigSection::setStore(SettingsStore *store)
{
    m_store = store;
    refreshApiConfigs();
}

void ApiConfigSection::refreshApiConfigs()
{
    if (!m_store)
        return;
    try {
        setConfigs(m_store->getApiConfigs());
    } catch (const VantiError &e) {
        qCWarning(lcStorage) << "api_configs unreadable:" << e.message();
        ToastUtils::showError(e.message());
        // After a failed read the deck is emptied, so no cards of an earlier load are left; the
        // rebuild below runs in both cases.
        setConfigs({});
    }
    rebuildCards();
}

void ApiConfigSection::save()
{
    // The working copy stays as it is after a refused write; the next reload shows what is
    // really stored.
    if (!m_store)
        return;
    // The result comes through the callback, while the callers go on to rebuild the cards from the
    // working copy without waiting for it.
    afterWrite(m_store->saveApiConfigs(m_configs), this, [](bool written) {
        if (!written)
            ToastUtils::showError(T::pick("保存API配置失败", "Saving the API configurations failed"));
    });
}

void ApiConfigSection::openSearch()
{
    m_searchOpen = true;
    m_searchButton->hide();
    m_search->show();
    m_search->setFocus();
}

void ApiConfigSection::closeSearch()
{
    m_searchOpen = false;
    m_search->clear();
    m_search->hide();
    m_searchButton->show();
    // Clearing the field does not emit textEdited, so the query is reset by hand; this brings back
    // the cards that the search had hidden.
    setQuery({});
}

void ApiConfigSection::setQuery(const QString &query)
{
    m_query = query;
    rebuildCards();
}

void ApiConfigSection::handleAddConfig()
{
    // No record stands for a new config; handleEditConfig() passes an existing one.
    openEditor(std::nullopt);
}

void ApiConfigSection::handleEditConfig(int index)
{
    if (index < 0 || index >= m_configs.size())
        return;
    // The optional is built from a copy of the record, so what is passed on does not depend on
    // m_configs staying unchanged.
    openEditor(m_configs[index]);
}

// Gives the editor two ways back: one callback delivers a saved record, the other asks for a
// reload from the store. Both may run after this section has been destroyed, so they hold a
// QPointer and check it before use.
void ApiConfigSection::openEditor(const std::optional<Record> &config)
{
    const auto &editor = SettingsHooks::apiConfigEditor();
    if (!m_store || !editor)
        return;
    QPointer<ApiConfigSection> self(this);
    editor(
        window(), config,
        [self](const Record &saved) {
            if (self)
                self->storeEditedConfig(saved);
        },
        [self] {
            if (self)
                self->refreshApiConfigs();
        });
}

void ApiConfigSection::storeEditedConfig(const Record &config)
{
    // The editor saves under one id as the user types, and may have written a duplicate to
    // the store meanwhile: start from what is stored, then replace the entry of this id, or
    // add it (active and last) the first time a new config is saved. Editing re-sorts the
    // list, so entries are followed by id, never by position.
    try {
        setConfigs(m_store->getApiConfigs());
    } catch (const VantiError &e) {
        qCWarning(lcStorage) << "api_configs unreadable:" << e.message();
    }
    // A record without an id cannot be matched and goes straight to add(); with an id, add() runs
    // when replace() reports that it found nothing to replace.
    if (json::getString(config, "id").isEmpty() || !ApiConfigList::replace(m_configs, config))
        ApiConfigList::add(m_configs, config);
    save();
    rebuildCards();
}

void ApiConfigSection::activate(int index)
{
    ApiConfigList::activate(m_configs, idAt(index));
    save();
    rebuildCards();
}

void ApiConfigSection::requestDelete(int index)
{
    // Counts the full list and not the cards shown: with two configs and a search that leaves one
    // visible, that one can still be deleted.
    if (m_configs.size() <= 1) {
        ToastUtils::showWarning(T::pick("至少需要保留一个API配置，无法删除",
                                        "At least one API configuration must be kept, cannot delete"));
        return;
    }
    TypedConfirmDialog::Texts texts;
    texts.title = T::pick("确认删除", "Confirm Delete");
    texts.instruction = T::pick("请输入\"delete\"以确认删除：", "Please enter \"delete\" to confirm deletion:");
    texts.hint = T::pick("请输入delete", "Please enter delete");
    texts.mismatchWarning = T::pick("配置名称不匹配", "Configuration name does not match");
    QPointer<ApiConfigSection> self(this);
    const QString targetId = idAt(index);
    TypedConfirmDialog dialog(texts, window());
    // exec() runs its own event loop, in which this section may be destroyed; self has to be
    // tested before any member is used again.
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    // The list may have been reloaded while the dialog was open: the config is found by id.
    if (ApiConfigList::remove(m_configs, targetId)) {
        save();
        rebuildCards();
    }
}

// Tapping the selected card toggles the deck between stacked and spread; tapping another selects
// it and spreads the deck. From the initial state, where position 0 is selected, a tap on card 2
// selects it and slides the cards apart, and a second tap on it stacks them again.
void ApiConfigSection::tapCard(int shownPosition)
{
    if (shownPosition == m_selected) {
        m_deckExpanded = !m_deckExpanded;
        // Reordering makes the indexes held by the existing cards' buttons stale, so this path
        // needs a full rebuild, where the other gets by with moving the cards.
        ApiConfigList::moveActiveLast(m_configs);
        rebuildCards();
        return;
    }
    m_selected = shownPosition;
    m_deckExpanded = true;
    layoutCards(true);
}

// Makes one card for an index into the full list; the caller adds the tap handler, shows the card
// and places it. The buttons capture that index, which holds just as long as the list keeps its
// order, so each change to m_configs has to be followed by rebuildCards().
QWidget *ApiConfigSection::makeCard(int index)
{
    const Record &config = m_configs[index];
    auto *card = new CardFrame(m_deck);
    card->setObjectName(QStringLiteral("apiCard"));
    card->setProperty("configIndex", index);
    const auto &scheme = ShellTheme::scheme();
    // The border is tied to the card's id because QLabel derives from QFrame: a plain QFrame
    // selector would draw it round each text line as well.
    card->setStyleSheet(
        QStringLiteral("#apiCard { background: %1; border: 1px solid %2; border-radius: 12px; }"
                       "#apiCard QToolButton#editButton, #apiCard QToolButton#deleteButton"
                       " { background: transparent; border: 1px solid %2; border-radius: 8px;"
                       " padding: 4px 14px; }"
                       "#apiCard QToolButton#editButton:hover, #apiCard QToolButton#deleteButton:hover"
                       " { background: %3; }"
                       "#apiCard QToolButton#deleteButton { color: %4; }"
                       "#apiCard QToolButton:disabled { color: %5; }")
            .arg(scheme.surfaceContainerHigh.name(), scheme.outlineVariant.name(),
                 scheme.surfaceContainer.name(), scheme.error.name(), scheme.outline.name()));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 12, 12);
    layout->setSpacing(6);

    auto *top = new QHBoxLayout;
    // A long name is cut with an ellipsis, whole in its tool tip.
    auto *name = new ElidedLabel(card);
    name->setObjectName(QStringLiteral("configName"));
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(13.5);
    name->setFont(bold);
    name->setStyleSheet(QStringLiteral("background: transparent;"));
    name->setWholeText(json::getString(config, "name"));
    // Ignored takes the text's width out of the layout's minimum, so a long name cannot push the
    // marker off the card.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(name, 1);
    auto *marker = new QToolButton(card);
    marker->setObjectName(QStringLiteral("activeMarker"));
    marker->setAutoRaise(true);
    const bool active = ApiConfigList::isActive(config);
    marker->setIcon(markerIcon(active, scheme.primary, scheme.onPrimary));
    marker->setIconSize(QSize(22, 22));
    marker->setCursor(Qt::PointingHandCursor);
    marker->setProperty("active", active);
    marker->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    marker->setToolTip(T::pick("设为当前配置", "Use this configuration"));
    connect(marker, &QToolButton::clicked, this, [this, index] { activate(index); });
    top->addWidget(marker);
    layout->addLayout(top);

    // The key goes through maskKey() first; the label does not receive the raw value.
    layout->addWidget(infoLine(card, QStringLiteral("⚷"),
                               ApiConfigList::maskKey(json::getString(config, "apiKey"))));
    auto *url = infoLine(card, QStringLiteral("⌘"), json::getString(config, "apiBaseUrl"));
    // As with the name, a long address is cut off at the card's edge and does not widen the row.
    url->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(url);
    layout->addWidget(infoLine(card, QStringLiteral("✉"), json::getString(config, "chatModel")));
    const QString embedding = json::getString(config, "embeddingModel");
    // The line is left out when no embedding model is set; the stretch below takes up the space,
    // so the buttons stay at the bottom of the fixed-height card.
    if (!embedding.isEmpty())
        layout->addWidget(infoLine(card, QStringLiteral("⚙"), embedding));
    layout->addStretch(1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *edit = new QToolButton(card);
    edit->setObjectName(QStringLiteral("editButton"));
    edit->setText(T::pick("编辑", "Edit"));
    // Looked up for each card built, so a rebuild picks up an editor hook installed since the last
    // one.
    const bool editorReady = static_cast<bool>(SettingsHooks::apiConfigEditor());
    edit->setEnabled(editorReady);
    if (!editorReady)
        edit->setToolTip(T::pick("API配置编辑器尚不可用",
                                 "The API configuration editor is not available yet"));
    connect(edit, &QToolButton::clicked, this, [this, index] { handleEditConfig(index); });
    auto *del = new QToolButton(card);
    del->setObjectName(QStringLiteral("deleteButton"));
    del->setText(T::pick("删除", "Delete"));
    connect(del, &QToolButton::clicked, this, [this, index] { requestDelete(index); });
    actions->addWidget(edit);
    actions->addWidget(del);
    layout->addLayout(actions);
    return card;
}

// Replaces the working copy and restores the order with the active config last. It does not
// redraw: the cards on screen hold old indexes until the caller runs rebuildCards().
void ApiConfigSection::setConfigs(QList<Record> configs)
{
    m_configs = std::move(configs);
    ApiConfigList::moveActiveLast(m_configs);
}

QString ApiConfigSection::idAt(int index) const
{
    return index >= 0 && index < m_configs.size() ? json::getString(m_configs[index], "id") : QString();
}

QList<int> ApiConfigSection::shownIndexes() const
{
    return ApiConfigList::filter(m_configs, m_query);
}

void ApiConfigSection::rebuildCards()
{
    // A click on a card, or on its marker or buttons, is often what asks for this rebuild: the
    // old cards go once that event is over.
    for (QWidget *card : std::as_const(m_cards))
        deleteSoon(card);
    m_cards.clear();
    const QList<int> shown = shownIndexes();
    // position counts the shown cards, shown[position] is the index in the full list. If a search
    // matches configs 1 and 4, the second card has position 1 for tapCard() and index 4 for its
    // buttons.
    for (int position = 0; position < shown.size(); ++position) {
        // The downcast holds because makeCard() creates a CardFrame on its single path; its return
        // type hides that.
        auto *card = static_cast<CardFrame *>(makeCard(shown[position]));
        card->onClick = [this, position] { tapCard(position); };
        m_cards.append(card);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        card->show();
    }
    m_empty->setVisible(shown.isEmpty());
    // New cards start at the deck's top left corner; animating here would make them all slide out
    // from there on each rebuild.
    layoutCards(false);
}

void ApiConfigSection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The deck has no layout to stretch its cards, so a new width has to be passed on by hand,
    // without animation so that they keep up with the resize.
    layoutCards(false);
}

// Sets the deck's height and the place of each card. Three cards need 3 * 216 = 648 pixels when
// spread, at y 0, 216 and 432; stacked they need 3 * 10 + 200 = 230, at y 0, 10 and 20. An empty
// deck keeps 60 pixels for the message.
void ApiConfigSection::layoutCards(bool animate)
{
    const int n = int(m_cards.size());
    const int step = m_deckExpanded ? kSpreadStep : kStackStep;
    const int height = n == 0 ? 60 : (m_deckExpanded ? n * kSpreadStep : n * kStackStep + kCardHeight);
    m_deck->setFixedHeight(height);
    // The lower bound gives the cards a usable width even before the deck has been laid out.
    const int width = std::max(m_deck->width(), 200);
    m_empty->setGeometry(0, 0, width, 60);
    for (int i = 0; i < n; ++i) {
        QWidget *card = m_cards[i];
        card->resize(width, kCardHeight);
        // Raising the cards in list order puts each above the one before it, so the last card of a
        // stack is the one seen whole.
        card->raise();
        const QPoint target(0, i * step);
        if (animate && card->pos() != target) {
            // With no start value set, the animation begins at the card's current position. The
            // card is its parent, so a rebuild that deletes the card in mid-slide takes the
            // animation with it.
            auto *anim = new QPropertyAnimation(card, "pos", card);
            anim->setDuration(Intervals::current().motionMs);
            anim->setEasingCurve(QEasingCurve::InOutQuad);
            anim->setEndValue(target);
            anim->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            card->move(target);
        }
    }
}

} // namespace vanti::ui
