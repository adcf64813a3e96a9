#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vanti::ui {

class SettingsStore;

// The API configs section of the settings page: header with search and add, the search field,
// and the deck of config cards (stacked, or spread after a click).
class ApiConfigSection : public QWidget
{
    Q_OBJECT
public:
    explicit ApiConfigSection(QWidget *parent = nullptr);

    // The look of every section heading of the settings page.
    static void styleHeading(QLabel *label);

    // Called once the storage is ready; until then add and edit do nothing.
    void setStore(SettingsStore *store);
    // Reloads the list from storage.
    void refreshApiConfigs();

    // The working copy of the stored list, active config last.
    const QList<Record> &configs() const { return m_configs; }
    QList<int> shownIndexes() const;
    bool deckExpanded() const { return m_deckExpanded; }
    bool searchOpen() const { return m_searchOpen; }
    QLineEdit *searchField() const { return m_search; }

    void openSearch();
    void closeSearch();
    void setQuery(const QString &query);
    void handleAddConfig();
    void handleEditConfig(int index);
    void activate(int index);
    // Starts the delete flow for the config at `index` of the full list.
    void requestDelete(int index);
    // A click on the card at `shownPosition`.
    void tapCard(int shownPosition);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void openEditor(const std::optional<Record> &config);
    void storeEditedConfig(const Record &config);
    void save();
    void rebuildCards();
    // Puts the texts of the current language on the header, search field and empty text.
    void retranslate();
    void layoutCards(bool animate);
    QWidget *makeCard(int index);
    void setConfigs(QList<Record> configs);
    // The id of the config at a position of the full list (empty when out of range).
    QString idAt(int index) const;

    SettingsStore *m_store = nullptr;
    QList<Record> m_configs;
    QString m_query;
    bool m_searchOpen = false;
    bool m_deckExpanded = false;
    int m_selected = 0;

    QLabel *m_title = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QLineEdit *m_search = nullptr;
    QWidget *m_deck = nullptr;
    QLabel *m_empty = nullptr;
    QList<QWidget *> m_cards;
};

} // namespace vanti::ui
