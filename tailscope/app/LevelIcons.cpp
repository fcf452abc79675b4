// Icons painted at start: a red disc with a cross, a blue disc with an "i", a yellow triangle with
// an "!", and a grey dot for other level words. Also the ANSI text helpers of the window.
#include "LevelIcons.h"

#include <QPainter>
#include <QPixmap>

#include "AnsiText.h"
#include "kova/text.h"

namespace tailscope {

namespace {

QIcon paintIcon(QColor fill, const QString& mark, bool triangle) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(fill.darker(150));
    p.setBrush(fill);
    if (triangle)
        p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 15), QPointF(1, 15)}));
    else
        p.drawEllipse(QRectF(1, 1, 14, 14));
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(triangle ? Qt::black : Qt::white);
    p.drawText(QRect(0, triangle ? 2 : 0, 16, 16), Qt::AlignCenter, mark);
    return QIcon(pm);
}

}  // namespace

const QIcon& levelIcon(std::string_view level) {
    static const QIcon error = paintIcon(QColor(200, 30, 30), "x", false);
    static const QIcon info = paintIcon(QColor(30, 90, 200), "i", false);
    static const QIcon warning = paintIcon(QColor(240, 200, 20), "!", true);
    static const QIcon other = paintIcon(QColor(150, 150, 150), "", false);
    if (kova::text::equalsIgnoreAsciiCase(level, "ERROR")) return error;
    if (kova::text::equalsIgnoreAsciiCase(level, "INFO")) return info;
    if (kova::text::equalsIgnoreAsciiCase(level, "WARNING")) return warning;
    return other;
}

QString fromAnsi(std::string_view text) {
    if (kova::text::ansiCodePage() == kova::text::kCodePageUtf8)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const std::string utf8 = kova::text::ansiToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toAnsi(const QString& text) {
    return kova::text::utf8ToAnsi(text.toStdString());
}

}  // namespace tailscope
