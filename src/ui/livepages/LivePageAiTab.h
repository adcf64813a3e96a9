#pragma once

#include "core/livepages/LivePageEditorState.h"

#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QScrollArea;

namespace vanti::ui {

class TextareaWithFullScreen;

// The AI tab of the LivePage editor: the description, the pictures chosen for a vision model
// (thumbnails with remove buttons), and Select image, Copy and AI Generate.
class LivePageAiTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kThumbnailSize = 80;

    explicit LivePageAiTab(LivePageEditorState &state, QWidget *parent = nullptr);

    // Buttons and field as the state allows (generating, a vision model).
    void showBusy();
    // The thumbnails of the state's pictures.
    void showImages();

    TextareaWithFullScreen *descriptionField() const { return m_description; }
    QPushButton *selectImageButton() const { return m_selectImage; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *generateButton() const { return m_generate; }
    QWidget *thumbnailStrip() const { return m_strip; }

Q_SIGNALS:
    void selectImagesRequested();
    void copyRequested();
    void generateRequested();

private:
    LivePageEditorState &m_state;
    TextareaWithFullScreen *m_description = nullptr;
    QScrollArea *m_stripArea = nullptr;
    QWidget *m_strip = nullptr;
    QHBoxLayout *m_stripLayout = nullptr;
    QPushButton *m_selectImage = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_generate = nullptr;
};

} // namespace vanti::ui
