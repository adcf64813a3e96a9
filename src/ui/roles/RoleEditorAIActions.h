#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QPushButton;

namespace vanti::ui {

class BusySpinner;
class RoleConfigDialog;

// The role editor's AI actions: drawing the avatar with the image model (a button in the
// avatar row, offered when the chosen API config names an image model), translating the card
// texts one entry at a time (menu "translate", cancellable), and rewriting the card on the AI
// role update page (menu "ai_update"). They change only the editor's inputs.
class RoleEditorAIActions : public QObject
{
    Q_OBJECT
public:
    enum class ImageSize { Square, Portrait };
    static QString sizeValue(ImageSize size); // "1024x1024", "1024x1792"

    // Registers the open hook and the two menu entries with the editor.
    static void install();
    // The actions of an open editor (created by the open hook).
    static RoleEditorAIActions *of(RoleConfigDialog *editor);

    explicit RoleEditorAIActions(RoleConfigDialog *editor);

    bool hasImageModel() const { return m_hasImageModel; }
    bool isGenerating() const { return m_generating; }
    bool isTranslating() const { return m_translation != nullptr; }
    ImageSize imageSize() const { return m_imageSize; }
    QPushButton *generateButton() const { return m_generate; }
    // The title bar's "Cancel translation", shown while a translation runs.
    QPushButton *cancelTranslationButton() const { return m_cancelTranslation; }

    void _checkImageModelConfig();
    QCoro::Task<void> _generateAIAvatar();
    QCoro::Task<void> _handleTranslate();
    QCoro::Task<void> _navigateToAIUpdate();
    void cancelTranslation();

private:
    struct TranslationRun
    {
        bool cancelled = false;
    };
    // The prompt dialog: the prompt typed (none when cancelled); a confirmed size is kept.
    QCoro::Task<std::optional<QString>> _buildPromptDialog(QString prompt);
    QCoro::Task<std::optional<QString>> askLanguage();
    void setGenerating(bool generating);

    QPointer<RoleConfigDialog> m_editor;
    bool m_hasImageModel = false;
    bool m_generating = false;
    ImageSize m_imageSize = ImageSize::Square;
    QPushButton *m_generate = nullptr;
    BusySpinner *m_generateSpinner = nullptr;
    QPushButton *m_cancelTranslation = nullptr;
    std::shared_ptr<TranslationRun> m_translation;
};

} // namespace vanti::ui
