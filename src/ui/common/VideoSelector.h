#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vanti::ui {

// Chooses one background video for a setting: a video file, copied into the documents folder
// and handed back as "rel://video_<ms>.mp4", or a web address handed back as typed (trimmed);
// or clears the choice. One box tells what is chosen; clicking it opens the source menu.
// The initial value is read once; later the selector keeps its own choice.
class VideoSelector : public QWidget
{
    Q_OBJECT
public:
    VideoSelector(const QString &label, const QString &value, const QString &hint,
                  QWidget *parent = nullptr);

    // The current choice; a null text when none.
    QString value() const { return m_value; }
    bool isUrl() const { return m_isUrl; }
    QString displayText() const;
    // The text the address dialog opens with.
    QString urlFieldText() const { return m_urlText; }

    // The source menu's entries, in order (the clear entry only while a choice is set).
    QStringList sourceMenuEntries() const;
    // Opens the source menu under the box.
    void showVideoSourceDialog();
    // Opens the address dialog.
    void showUrlInputDialog();
    // The dialog's confirm step: checks the typed text, shows the error toast, or takes the
    // address. Answers whether the dialog may close.
    bool confirmUrl(const QString &typed);
    // The dialog's cancel step: keeps the typed text for the next opening.
    void cancelUrl(const QString &typed) { m_urlText = typed; }
    void clearVideo();
    // Asks the file picker for a video and copies it in; completes when done (or
    // cancelled/failed).
    QCoro::Task<void> pickVideo();

Q_SIGNALS:
    // Every new choice; a null text when cleared.
    void changed(const QString &value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void elideText();
    void choose(const QString &value, bool isUrl);

    QString m_label;
    QString m_hint;
    QString m_value;
    bool m_isUrl = false;
    QString m_urlText;

    QPushButton *m_box = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_check = nullptr;
};

} // namespace vanti::ui
