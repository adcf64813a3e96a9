#pragma once

#include "core/platform/Json.h"
#include "core/roles/RoleEditorState.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vanti::ui {

class BusySpinner;
class TextareaWithFullScreen;

// Drafts a new role from a picture: a vision model reads the picture and an optional
// description and answers with a card, which opens in the role editor; saving it there appends
// the role to the stored list and closes the page. The picture is a local file or a network
// address (with the page it was found on and text from that page, summarised into the
// description).
class ImageToCardPage : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString imageUrl;
        QString localImagePath;
        QString sourceUrl;
        QString imageContext;
    };

    explicit ImageToCardPage(Inputs inputs, QWidget *parent = nullptr);
    ~ImageToCardPage() override;

    // Runs after a role was stored (the Roles tab reloads its list).
    void setOnRoleSaved(std::function<void()> onSaved) { m_onSaved = std::move(onSaved); }

    bool hasVisionModel() const { return m_hasVision; }
    bool isCreating() const { return m_creating; }
    bool isSummarizing() const { return m_summarizing; }
    bool isEditorOpen() const { return m_editorOpen; }
    QPushButton *createButton() const { return m_create; }
    QLabel *visionNote() const { return m_visionNote; }
    TextareaWithFullScreen *descriptionField() const { return m_description; }
    // The preview shows the picture (true) or the error panel (false).
    bool previewShowsPicture() const;

    QCoro::Task<void> _createCharacter();
    // Waits for the page text's summary (tests).
    QCoro::Task<void> _initializeData();

private:
    void buildUi();
    void _checkVisionModelConfig();
    void _loadCustomPrompts();
    QCoro::Task<void> _processImageContext();
    QCoro::Task<void> loadNetworkPreview();
    void showPreview(const QByteArray &bytes);
    void refreshButton();
    void refreshHint();
    // The editor's save: the role replaces the one of its id or is appended at the end.
    void storeRole(const Record &config, RoleSaveKind kind);
    QList<QPair<QByteArray, QByteArray>> refererHeader() const;

    Inputs m_inputs;
    Record m_customPrompts = Record::object();
    bool m_hasVision = false;
    bool m_creating = false;
    bool m_summarizing = false;
    bool m_editorOpen = false;
    bool m_destroying = false;
    // The creation waiting for its editor to close, resumed by the editor's closing or by the
    // page's end.
    struct EditorWait;
    std::shared_ptr<EditorWait> m_editorWait;
    std::function<void()> m_onSaved;

    QStackedWidget *m_preview = nullptr;
    QLabel *m_picture = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_summaryBusy = nullptr;
    TextareaWithFullScreen *m_description = nullptr;
    QPushButton *m_create = nullptr;
    BusySpinner *m_createSpinner = nullptr;
    QLabel *m_visionNote = nullptr;
};

} // namespace vanti::ui
