// Draws the utility's icons and lamp bitmaps and writes them as PNG files, at
// 1x and at 2x ("name@2x.png"). The pictures are vector drawings, so both
// scales are drawn from the same shapes and stay crisp. With a second folder
// it also writes the program's icon for the desktop's icon theme, one
// SIZExSIZE/tivesta.png per size (packaging/icons/tivesta.svg is the same
// drawing). Run it after changing a drawing and commit the files it writes:
//   build/resources/tivesta-draw-images resources/images packaging/icons
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

bool Write(const QString& dir, const QString& name, int size, const Drawing& draw,
           QColor background = Qt::transparent) {
  for (int scale : {1, 2}) {
    QImage image(size * scale, size * scale, QImage::Format_ARGB32);
    image.fill(background);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale * size / 32.0, scale * size / 32.0);  // every drawing is on a 32 x 32 grid
    draw(p);
    p.end();
    const QString file = dir + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
    if (!image.save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return false;
    }
  }
  return true;
}

// 150: a red square with a white power symbol.
void DrawExit(QPainter& p) {
  QLinearGradient face(0, 2, 0, 30);
  face.setColorAt(0, QColor(235, 70, 60));
  face.setColorAt(1, QColor(180, 25, 20));
  p.setPen(QPen(QColor(120, 15, 10), 1));
  p.setBrush(face);
  p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 5, 5);
  QPen white(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap);
  p.setPen(white);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(8.5, 9.5, 15, 15), (90 + 40) * 16, (360 - 80) * 16);
  p.drawLine(QPointF(16, 7), QPointF(16, 16));
}

// 151: a globe.
void DrawGlobe(QPainter& p) {
  QRadialGradient sea(QPointF(12, 11), 18);
  sea.setColorAt(0, QColor(120, 190, 255));
  sea.setColorAt(1, QColor(20, 90, 190));
  p.setPen(QPen(QColor(15, 60, 140), 1.2));
  p.setBrush(sea);
  const QRectF ball(3, 3, 26, 26);
  p.drawEllipse(ball);
  // Land masses.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(70, 170, 80));
  QPainterPath land;
  land.moveTo(8, 9);
  land.cubicTo(11, 6, 16, 7, 15, 11);
  land.cubicTo(14, 14, 10, 13, 11, 17);
  land.cubicTo(12, 21, 8, 21, 6.5, 17);
  land.cubicTo(5.5, 14, 6, 11, 8, 9);
  QPainterPath land2;
  land2.moveTo(19, 14);
  land2.cubicTo(23, 12, 27, 15, 26, 19);
  land2.cubicTo(25, 24, 20, 26, 19, 22);
  land2.cubicTo(18, 19, 17, 16, 19, 14);
  p.save();
  QPainterPath clip;
  clip.addEllipse(ball);
  p.setClipPath(clip);
  p.drawPath(land);
  p.drawPath(land2);
  p.restore();
  // Meridians and parallels.
  p.setPen(QPen(QColor(255, 255, 255, 170), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(10, 3, 12, 26));
  p.drawLine(QPointF(16, 3), QPointF(16, 29));
  p.drawLine(QPointF(3, 16), QPointF(29, 16));
  p.drawLine(QPointF(5.5, 9.5), QPointF(26.5, 9.5));
  p.drawLine(QPointF(5.5, 22.5), QPointF(26.5, 22.5));
}

void Arrow(QPainter& p, double startDeg, QColor color) {
  const QPointF c(16, 16);
  const double r = 10.5;
  const double span = 140;
  QPen pen(color, 4.2, Qt::SolidLine, Qt::FlatCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), static_cast<int>(startDeg * 16),
            static_cast<int>(span * 16));
  // The head at the end of the arc, pointing along it.
  const double end = (startDeg + span) * M_PI / 180.0;
  const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
  const QPointF along(-std::sin(end), -std::cos(end));  // direction of travel
  const QPointF out(std::cos(end), -std::sin(end));
  QPolygonF head;
  head << tip + along * 6.5 << tip + out * 5.5 << tip - out * 5.5;
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(head);
}

// 152: two green arrows circling.
void DrawRefresh(QPainter& p) {
  Arrow(p, 20, QColor(30, 150, 50));
  Arrow(p, 200, QColor(60, 185, 75));
}

// 128: the program's icon, a screen and a device joined by a link.
void DrawProgram(QPainter& p) {
  p.setPen(QPen(QColor(20, 50, 110), 1));
  QLinearGradient tile(0, 1, 0, 31);
  tile.setColorAt(0, QColor(70, 130, 220));
  tile.setColorAt(1, QColor(25, 70, 160));
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
  // The PC's screen.
  p.setPen(QPen(Qt::white, 1.6));
  p.setBrush(QColor(200, 225, 255));
  p.drawRoundedRect(QRectF(5, 6, 13, 10), 1.5, 1.5);
  p.drawLine(QPointF(11.5, 16), QPointF(11.5, 19));
  p.drawLine(QPointF(8, 19.5), QPointF(15, 19.5));
  // The device with its lamp.
  p.setBrush(QColor(235, 240, 250));
  p.drawRoundedRect(QRectF(16, 20, 11, 6), 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(80, 220, 90));
  p.drawEllipse(QRectF(23.5, 22, 2.2, 2.2));
  // The link.
  QPen link(QColor(255, 210, 60), 1.8, Qt::DashLine, Qt::RoundCap);
  p.setPen(link);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(18, 11);
  path.cubicTo(24, 11, 22, 17, 21.5, 20);
  p.drawPath(path);
}

// The sizes an icon theme's hicolor folders hold for applications.
bool WriteThemeIcons(const QString& dir, const Drawing& draw) {
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2").arg(dir).arg(size);
    QDir().mkpath(folder);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    p.end();
    if (!image.save(folder + "/tivesta.png")) {
      std::fprintf(stderr, "cannot write %s/tivesta.png\n", qPrintable(folder));
      return false;
    }
  }
  return true;
}

// The lamp bitmaps, 14 x 14 on the button face colour; the 32-unit grid is
// scaled down to 14, so a lamp of radius 12 fills the bitmap with a margin.
void Lamp(QPainter& p, QColor rim, QColor inner, QColor outer, bool shine, bool ring) {
  const QPointF c(16, 16);
  if (ring) {
    p.setPen(QPen(QColor(140, 140, 140), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 11, 11);
    return;
  }
  QRadialGradient glow(QPointF(13, 12), 15);
  glow.setColorAt(0, inner);
  glow.setColorAt(1, outer);
  p.setPen(QPen(rim, 2));
  p.setBrush(glow);
  p.drawEllipse(c, 12.5, 12.5);
  if (shine) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QRectF(9, 8, 8, 6));
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);
  const QColor face(239, 239, 239);  // the button face colour of the window style
  bool ok = true;
  ok &= Write(dir, "icon128", 32, DrawProgram);
  ok &= Write(dir, "icon150", 32, DrawExit);
  ok &= Write(dir, "icon151", 32, DrawGlobe);
  ok &= Write(dir, "icon152", 32, DrawRefresh);
  ok &= Write(
      dir, "bitmap129", 14,
      [](QPainter& p) {
        Lamp(p, QColor(10, 20, 70), QColor(40, 60, 150), QColor(10, 20, 80), false, false);
      },
      face);
  ok &= Write(
      dir, "bitmap131", 14,
      [](QPainter& p) {
        Lamp(p, QColor(20, 80, 200), QColor(200, 235, 255), QColor(30, 130, 255), true, false);
      },
      face);
  ok &= Write(
      dir, "bitmap145", 14,
      [](QPainter& p) {
        Lamp(p, QColor(20, 50, 140), QColor(110, 150, 230), QColor(40, 80, 180), true, false);
      },
      face);
  ok &= Write(
      dir, "bitmap146", 14, [](QPainter& p) { Lamp(p, {}, {}, {}, false, true); }, face);
  if (argc > 2) ok &= WriteThemeIcons(QString::fromLocal8Bit(argv[2]), DrawProgram);
  return ok ? 0 : 1;
}
