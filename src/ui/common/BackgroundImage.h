#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace vanti::ui {

// A picture filling the area behind a page, scaled to cover it, at a chosen opacity. The
// source is a stored file reference, a path, or a web address; an empty source draws nothing.
// A web picture shows the placeholder while it loads and fades in over 300 ms; a picture that
// cannot be shown gives way to the error content. Nothing is ever reported to the user.
class BackgroundImage : public QWidget
{
    Q_OBJECT
public:
    enum class State { Empty, Loading, Shown, Failed };
    Q_ENUM(State)

    explicit BackgroundImage(QWidget *parent = nullptr);
    ~BackgroundImage() override;

    void setImagePath(const QString &imagePath);
    QString imagePath() const { return m_imagePath; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // Blurs the picture by about that many pixels (0: sharp, the default). The blurred picture
    // is made once per size and blur, not at every draw.
    void setBlur(double radius);
    double blur() const { return m_blur; }
    // How many times the blurred picture was made (tests).
    int blurRenders() const { return m_blurRenders; }
    // Rounds the corners of the drawn picture (0: square, the default).
    void setCornerRadius(double radius);
    // Shown while a web picture loads / when the picture cannot be shown; taken over as child
    // widgets and kept over the whole area. Either may be null (nothing shown).
    void setPlaceholder(QWidget *placeholder);
    void setErrorWidget(QWidget *errorWidget);

    State state() const { return m_state; }
    QImage image() const { return m_image; }

Q_SIGNALS:
    void stateChanged(vanti::ui::BackgroundImage::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void reload();
    void setState(State state);
    void applyLoaded(quint64 generation, const QImage &image, bool fadeIn);
    void updateOverlays();
    const QImage &blurredCover();

    QString m_imagePath;
    QString m_localPath;
    double m_opacity = 1.0;
    double m_cornerRadius = 0.0;
    double m_blur = 0.0;
    QImage m_blurred; // the cover of the widget's size, blurred
    QSize m_blurredSize;
    double m_blurredRadius = -1;
    qint64 m_blurredSource = 0;
    int m_blurRenders = 0;
    State m_state = State::Empty;
    QImage m_image;
    bool m_fileExisted = false;
    bool m_recheckQueued = false;
    quint64 m_generation = 0;
    QPointer<QWidget> m_placeholder;
    QPointer<QWidget> m_errorWidget;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace vanti::ui
