#pragma once

#include "core/platform/Json.h"
#include "core/roles/hub/HubResourceImporter.h"

#include <QList>
#include <QPair>
#include <QWidget>
#include <memory>

class QPushButton;
class QVBoxLayout;

namespace vanti::ui {

class PageTitleBar;
class ToggleSwitch;

// One card of the discovery hub: its picture, intro, Download and Import, and a section per
// resource kind (stories, event books, knowledge books, prompt injections) with a switch per
// entry and an import button. Importing the role or stories closes the page after 300 ms with
// a home import request (importRequested); the other kinds are stored from here.
class CharacterDetailPage : public QWidget
{
    Q_OBJECT
public:
    enum class Section { Stories, EventBooks, KnowledgeBases, PromptInjections };

    explicit CharacterDetailPage(Record character, QWidget *parent = nullptr);
    ~CharacterDetailPage() override;

    const Record &character() const { return m_character; }
    hub::HubResourceImporter *importer() const { return m_importer.get(); }

    // The selection of a section: entry names (one per distinct name) in list order.
    QList<QPair<QString, bool>> selection(Section section) const;
    void setSelected(Section section, const QString &name, bool on);
    // Null when the section is not shown.
    QPushButton *sectionButton(Section section) const;
    ToggleSwitch *sectionSwitch(Section section, const QString &name) const;
    QPushButton *downloadButton() const { return m_downloadButton; }
    QPushButton *importButton() const { return m_importButton; }
    PageTitleBar *titleBar() const { return m_bar; }
    bool isRoleImportBusy() const { return m_roleBusy; }

    // The page's actions, as their buttons run them.
    void _handleSave();
    void _handleDownload();
    void importSection(Section section);

Q_SIGNALS:
    // The home import request the page closes with ({"type": "role"|"stories", "data": ...}).
    void importRequested(const Record &request);

private:
    struct SectionState
    {
        Section section;
        const char *key;
        QList<QPair<QString, bool>> selected;
        QPushButton *button = nullptr;
        QList<QPair<QString, ToggleSwitch *>> switches;
    };

    void buildUi();
    void buildSection(QVBoxLayout *column, SectionState &state);
    QString sectionLabel(Section section) const;
    SectionState *stateOf(Section section);
    const SectionState *stateOf(Section section) const;
    void updateBusy();
    void closeWith(const Record &request);
    void _importSelectedStories(const QStringList &names);

    Record m_character;
    std::shared_ptr<hub::HubResourceImporter> m_importer;
    QList<SectionState> m_sections;
    PageTitleBar *m_bar = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QPushButton *m_importButton = nullptr;
    bool m_roleBusy = false;
    bool m_storiesBusy = false;
    bool m_closing = false;
};

} // namespace vanti::ui
