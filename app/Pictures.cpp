#include "app/Pictures.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOption>
#include <memory>

namespace {
QString picturePath(const char* name, const char* suffix)
{
    return QStringLiteral(":/resources/pictures/%1%2.png")
        .arg(QLatin1String(name), QLatin1String(suffix));
}

// Read as PNG, nothing else: a reader left to guess loads every image plugin to ask it.
QPixmap readPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}
} // namespace

QPixmap sharpPicture(const char* name)
{
    if (qApp->devicePixelRatio() > 1.0) {
        QPixmap sharp = readPng(picturePath(name, "@2x"));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return readPng(picturePath(name, ""));
}

namespace {
// An icon whose pictures are read when it is first drawn, not when it is made: the keys'
// pictures are not needed before the main window is on the screen. It draws as an icon made
// of the same two pictures would: the sharp one where the picture is drawn at more than its
// size, a generated one for a disabled key.
class PictureIconEngine final : public QIconEngine
{
public:
    explicit PictureIconEngine(const char* name)
        : m_pictures(std::make_shared<Pictures>(name))
    { }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        QPixmap picture = m_pictures->forSize(size);
        if (picture.isNull())
            return picture;
        picture.setDevicePixelRatio(1.0);
        const QSize fitted = fit(picture.size(), size);
        if (fitted != picture.size())
            picture = picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Normal)
            return picture;
        QStyleOption option;
        option.palette = QApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, picture, &option);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return fit(m_pictures->one().size(), size);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return { m_pictures->one().size() };
    }

    QIconEngine* clone() const override { return new PictureIconEngine(*this); }
    QString key() const override { return QStringLiteral("OstrelPicture"); }
    bool isNull() override { return m_pictures->one().isNull(); }

private:
    class Pictures
    {
    public:
        explicit Pictures(const char* name)
            : m_name(name)
        { }
        const QPixmap& one()
        {
            if (!m_oneRead) {
                m_one = readPng(picturePath(m_name, ""));
                m_oneRead = true;
            }
            return m_one;
        }
        // The sharp picture where one of more than the plain one's pixels is asked for.
        QPixmap forSize(const QSize& size)
        {
            const QPixmap& plain = one();
            if (size.width() <= plain.width() && size.height() <= plain.height())
                return plain;
            if (!m_twoRead) {
                m_two = readPng(picturePath(m_name, "@2x"));
                m_twoRead = true;
            }
            return m_two.isNull() ? plain : m_two;
        }

    private:
        const char* m_name;
        QPixmap m_one;
        QPixmap m_two;
        bool m_oneRead = false;
        bool m_twoRead = false;
    };

    // The picture's size, shrunk to fit into `room` where it is larger.
    static QSize fit(QSize picture, const QSize& room)
    {
        if (!picture.isNull()
            && (picture.width() > room.width() || picture.height() > room.height()))
            picture.scale(room, Qt::KeepAspectRatio);
        return picture;
    }

    std::shared_ptr<Pictures> m_pictures;
};
} // namespace

QIcon pictureIcon(const char* name) { return QIcon(new PictureIconEngine(name)); }
