#pragma once

#include <QDialog>
#include <QRect>

class QLabel;
class QPushButton;
class QToolButton;

namespace vanti::ui {

class CropView;

// The modal crop dialog: a title bar with a close button on the left, the title and "Save",
// the crop area below and a line on how to use it. It cannot be dismissed by clicking
// outside; Esc closes it like the close button, Enter saves. Save hands the chosen rectangle to
// whoever handles saveRequested and shows the dialog busy until it is finished or failed.
class CropDialog : public QDialog
{
    Q_OBJECT
public:
    CropDialog(const QString &title, const QImage &preview, const QSize &fullSize,
               double aspectRatio, bool circular, QWidget *parent = nullptr);

    CropView *view() const { return m_view; }
    // The frame, in the picture's pixels (tests set it through the view).
    QRect chosenRect() const;
    bool isSaving() const { return m_saving; }

    // The Save button's action.
    void save();
    // After saveRequested: the work is over (the dialog closes) or failed (likewise; the
    // handler has told the user).
    void finishSaving(bool saved);
    // Closes without a result, unless a save is being written.
    void reject() override;

Q_SIGNALS:
    void saveRequested(const QRect &rect);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    CropView *m_view = nullptr;
    QToolButton *m_close = nullptr;
    QPushButton *m_save = nullptr;
    bool m_saving = false;
};

} // namespace vanti::ui
