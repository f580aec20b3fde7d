// velmora-demo PREFIX
//
// Writes a demo install of the game for the viewer: a Wine-style prefix with
//   PREFIX/system.reg                      the game's key, in a 64-bit prefix
//                                          (under Software\Wow6432Node)
//   PREFIX/dosdevices/c: -> ../drive_c     drive C:, as Wine links it
//   PREFIX/drive_c/Games/X-Wing Alliance/ResData/
//       cockpit.dat   format 7 reticle, format 23 gauges
//       planets.dat   format 24 planet and moon, format 7 starfield
//       titles.dat    format 24 title banner wider than most windows
//       frames.dat    twelve format 7 frames of a radar sweep
//       mixed.dat     a record of format 25 with an unknown encoding (no
//                     decoder) and one of format 7
//       modern.dat    one 32-bit picture in each encoding: 25, 25C, BC7, BC3,
//                     BC5, each with transparent and translucent parts
//       backdrop.dat  a 2048 x 2048 BC7 planet, as a modern install's
//                     backdrops are: larger than any window
//       empty.dat     no records
//       Zeta.DAT      upper-case name, one format 23 image
//       folder.dat/   a folder named like a .dat file
//       planets_hd.dat  the planet 200/1 again, larger and in BC7, listed
//                     first in RESDATA.TXT: the game draws it, planets.dat's
//                     is shadowed
//   PREFIX/drive_c/Games/X-Wing Alliance/RESDATA.TXT  the game's list
//   PREFIX/drive_c/Games/X-Wing Alliance/Mods/planets.dat  planets.dat as a
//                     mod leaves it: the planet recoloured, the moon gone,
//                     a ringed planet added (what Compare with... shows)
// The registry names the folder in another case ("...\resdata\") than the
// disk has, as happens with games installed under Wine.
//
// Pictures are drawn with QPainter and reduced to each record's palette.
// Refuses to touch an existing folder that it did not make.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <string>

#include "datfile/dat_writer.h"
#include "datfile/rgba.h"

namespace {

using datfile::Colour;
using datfile::DatRecord;
using datfile::DatWriter;
using datfile::IndexImage;
using datfile::tPAL;

// An empty file of this name in the prefix marks it as made by this program. main looks for it
// before it deletes or writes anything, and it is what lets a second run reuse the same folder.
constexpr char kMarker[] = ".velmora-demo";

// Red goes in the lowest byte, then green, then blue, the layout that Nearest takes apart again:
// (90, 30, 0) becomes 0x001E5A. Alpha is dropped.
Colour ToColour(QColor c) {
  return static_cast<Colour>(c.red()) | static_cast<Colour>(c.green()) << 8 |
         static_cast<Colour>(c.blue()) << 16;
}

// `count` colours running through the stops evenly.
tPAL Ramp(std::initializer_list<QColor> stops, int count) {
  const std::vector<QColor> s(stops);
  tPAL palette;
  for (int i = 0; i < count; ++i) {
    // The whole part of t names the stop to start from and its fraction how far to go towards the
    // next. With 5 stops and 32 colours, entry 8 has t = 8 / 31 * 4, about 1.03: just past the
    // second stop.
    const double t = count == 1 ? 0.0 : double(i) / (count - 1) * double(s.size() - 1);
    // The last entry lands exactly on the last stop, which has no next one. The limit makes it the
    // end of the final segment instead: t = 4 gives k = 3 and f = 1. Blending needs at least two
    // stops.
    const auto k = std::min(static_cast<std::size_t>(t), s.size() - 2);
    const double f = t - double(k);
    auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    palette.push_back(ToColour(QColor(mix(s[k].red(), s[k + 1].red()),
                                      mix(s[k].green(), s[k + 1].green()),
                                      mix(s[k].blue(), s[k + 1].blue()))));
  }
  return palette;
}

// Smallest squared distance in red, green and blue; alpha plays no part. For (100, 100, 100),
// black is 30000 away and white 72075, so black wins. On a tie the lower index is kept, and an
// empty palette gives 0.
int Nearest(const tPAL& palette, QRgb rgb) {
  int best = 0;
  long bestDistance = -1;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const long dr = long(palette[i] & 0xFF) - qRed(rgb);
    const long dg = long((palette[i] >> 8) & 0xFF) - qGreen(rgb);
    const long db = long((palette[i] >> 16) & 0xFF) - qBlue(rgb);
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Reduces a drawing to palette indices. Pixels whose alpha is below
// `transparentBelow` become kTransparent; alpha is kept for formats 23/24.
IndexImage Reduce(const QImage& drawing, const tPAL& palette, int transparentBelow) {
  // The loop below reads each row as QRgb words with straight alpha, which holds for this pixel
  // format whatever the drawing came in.
  const QImage argb = drawing.convertToFormat(QImage::Format_ARGB32);
  IndexImage image;
  image.width = argb.width();
  image.height = argb.height();
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      const int alpha = qAlpha(row[x]);
      // Alpha is stored for transparent pixels too, so that index and alpha stay the same length
      // and position p means the same pixel in both.
      image.alpha.push_back(static_cast<std::uint8_t>(alpha));
      image.index.push_back(alpha < transparentBelow ? datfile::kTransparent
                                                     : Nearest(palette, row[x]));
    }
  }
  return image;
}

// A new QImage holds uninitialised memory, so it has to be cleared before anything is painted on
// it. What a picture leaves unpainted keeps alpha 0 and so becomes transparent in formats 7, 23
// and 24.
QImage Canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// The alpha under which a drawn pixel becomes transparent in format. Format 7
// has no alpha: half-transparent pixels are either painted or not. Format 25
// keeps every pixel with its alpha.
int TransparentBelow(std::uint16_t format) {
  // A pixel of alpha 100 is dropped in format 7 but kept in formats 23 and 24, where only alpha 0
  // counts as transparent. No alpha is below 0, so format 25 drops none.
  switch (format) {
    case datfile::kFormat7: return 128;
    case datfile::kFormat25: return 0;
    default: return 1;
  }
}

// The indices from Reduce only mean something with the palette they were matched against, so the
// same one goes into the record, the reduction and the encoder.
DatRecord Record(std::uint16_t format, std::uint16_t group, std::uint16_t id,
                 const QImage& drawing, const tPAL& palette) {
  DatRecord record;
  record.ImageFormat = format;
  record.GroupId = group;
  record.ImageId = id;
  record.width = drawing.width();
  record.height = drawing.height();
  record.palette = palette;
  const IndexImage image = Reduce(drawing, palette, TransparentBelow(format));
  record.pixels = datfile::EncodePixels(format, image, palette);
  return record;
}

// ---- The pictures ----------------------------------------------------------

QImage Planet(int size, QColor light, QColor dark, bool bands) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Four pixels of margin on each side keep the smoothed edge of the disc inside the picture.
  const QRectF disc(4, 4, size - 8, size - 8);
  // Lit from the upper left: the gradient's focal point sits there.
  QRadialGradient shade(disc.center(), disc.width() / 2,
                        disc.center() - QPointF(size * 0.2, size * 0.2));
  shade.setColorAt(0.0, light.lighter(125));
  shade.setColorAt(0.6, light);
  shade.setColorAt(1.0, dark);
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawEllipse(disc);
  QPainterPath clip;
  clip.addEllipse(disc);
  // Bands, craters and the night side are drawn past the disc's edge, the last two as shapes that
  // know nothing of it. Without the clip they would paint the corners, which have to stay
  // transparent.
  p.setClipPath(clip);
  if (bands) {
    for (int i = 0; i < 7; ++i) {
      // Seven bands from 12% to 84% of the disc's height. Their thickness alternates between 3%
      // and 5%, and their alpha cycles through 70, 85 and 100.
      const double y = disc.top() + disc.height() * (0.12 + 0.12 * i);
      p.setBrush(QColor(dark.red(), dark.green(), dark.blue(), 70 + 15 * (i % 3)));
      p.drawRect(QRectF(disc.left(), y, disc.width(), disc.height() * (0.03 + 0.02 * (i % 2))));
    }
  } else {
    // The fixed seed starts the generator at the same point for each planet, so that the craters
    // do not change from run to run.
    QRandomGenerator random(7);
    for (int i = 0; i < 14; ++i) {
      const double r = size * (0.03 + 0.06 * random.generateDouble());
      const QPointF c(disc.left() + disc.width() * random.generateDouble(),
                      disc.top() + disc.height() * random.generateDouble());
      // A dark circle, then a lighter one of 0.7 times its radius moved to the upper left, leaving
      // a dark rim at the lower right. The move is about 0.28 r, and 0.28 + 0.7 is under 1, so the
      // lighter circle stays within the dark one.
      p.setBrush(dark.darker(110));
      p.drawEllipse(c, r, r);
      p.setBrush(light.lighter(105));
      p.drawEllipse(c - QPointF(r * 0.2, r * 0.2), r * 0.7, r * 0.7);
    }
  }
  // The night side.
  QLinearGradient night(disc.topLeft(), disc.bottomRight());
  // Clear over the first 45% of the diagonal, then darker towards the lower right, opposite the
  // lit side. Painted last, so it shades the bands and craters as well as the disc.
  night.setColorAt(0.45, QColor(0, 0, 0, 0));
  night.setColorAt(1.0, QColor(0, 0, 0, 200));
  p.setBrush(night);
  p.drawRect(disc);
  return image;
}

QImage Starfield(int width, int height) {
  QImage image = Canvas(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A fixed seed again: planets.dat and the mod's copy both call this function with the same size
  // and must get the same stars.
  QRandomGenerator random(1977);
  for (int i = 0; i < 260; ++i) {
    const QPointF c(random.bounded(width), random.bounded(height));
    // Of the ten kinds, 0 to 5 are white, 6 and 7 bluish, 8 and 9 yellowish. Only kind 9, about
    // one star in ten, gets the larger radius below.
    const int kind = random.bounded(10);
    const QColor colour = kind < 6 ? QColor(255, 255, 255)
                        : kind < 8 ? QColor(170, 200, 255) : QColor(255, 220, 160);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double r = kind == 9 ? 1.6 : 0.8;
    p.drawEllipse(c, r, r);
  }
  // A distant nebula wisp.
  QRadialGradient wisp(QPointF(width * 0.7, height * 0.35), width * 0.25);
  // The fade is smooth here but not in format 7, which paints only alpha 128 and up. At 320 x 200
  // the gradient is 80 pixels in radius, so what remains of it is a disc of about 40 pixels around
  // (224, 70), with a hard edge.
  wisp.setColorAt(0.0, QColor(140, 60, 170, 255));
  wisp.setColorAt(1.0, QColor(140, 60, 170, 0));
  p.setBrush(wisp);
  p.drawEllipse(QPointF(width * 0.7, height * 0.35), width * 0.22, height * 0.22);
  return image;
}

// Drawn without antialiasing, unlike the other pictures: its record is format 7, which could not
// keep half-covered edge pixels as such.
QImage Reticle(int size) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  const double c = size / 2.0;
  p.setPen(QPen(QColor(90, 255, 90), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(c, c), c - 10, c - 10);
  p.drawEllipse(QPointF(c, c), 6, 6);
  p.setPen(QPen(QColor(255, 200, 60), 3));
  for (int k = 0; k < 4; ++k) {
    // Four marks a quarter turn apart, each crossing the outer ring. At size 96 the centre is 48,
    // the ring's radius 38, and the marks run from 44 in to 28.
    const double a = k * std::numbers::pi / 2;
    p.drawLine(QPointF(c + std::cos(a) * (c - 4), c + std::sin(a) * (c - 4)),
               QPointF(c + std::cos(a) * (c - 20), c + std::sin(a) * (c - 20)));
  }
  p.setPen(QPen(QColor(90, 255, 90), 1));
  p.drawLine(QPointF(c - 14, c), QPointF(c - 8, c));
  p.drawLine(QPointF(c + 8, c), QPointF(c + 14, c));
  return image;
}

// level is the filled part, from 0 to 1; above 1 the bar would run out of its frame. The frame's
// background has alpha 180, which format 23 stores, so the gauge stays translucent.
QImage Gauge(int width, int height, double level, QColor colour, const QString& label) {
  QImage image = Canvas(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame(2, 2, width - 4, height - 4);
  p.setPen(QPen(QColor(200, 200, 210), 2));
  p.setBrush(QColor(20, 24, 40, 180));
  p.drawRoundedRect(frame, 8, 8);
  // The gradient spans the whole frame, not the bar, so a low level shows only the darker end of
  // the colour.
  QLinearGradient fill(frame.topLeft(), frame.topRight());
  fill.setColorAt(0, colour.darker(160));
  fill.setColorAt(1, colour.lighter(130));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // The bar sits 6 pixels in from each side: 200 wide at level 0.72 gives 188 * 0.72, about 135
  // pixels. The label is drawn afterwards and stays readable across the bar's end.
  p.drawRoundedRect(QRectF(6, 6, (width - 12) * level, height - 12), 5, 5);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(height / 3);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(frame, Qt::AlignCenter, label);
  return image;
}

QImage Radar(int size, int frame) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(size / 2.0, size / 2.0);
  const double r = size / 2.0 - 2;
  p.setPen(QPen(QColor(40, 160, 60), 1));
  p.setBrush(QColor(0, 40, 10));
  p.drawEllipse(c, r, r);
  p.drawEllipse(c, r * 0.5, r * 0.5);
  // The cross comes after both circles because the inner one is filled too and would cover the
  // lines.
  p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
  // Thirty degrees a frame, so frames 0 to 11 make one full turn and frame 12 would equal frame 0.
  const double angle = frame * 30.0;
  QConicalGradient sweep(c, angle);
  sweep.setColorAt(0.0, QColor(120, 255, 120));
  sweep.setColorAt(0.25, QColor(0, 60, 15));
  sweep.setColorAt(1.0, QColor(0, 40, 10));
  p.setPen(Qt::NoPen);
  p.setBrush(sweep);
  // drawPie counts in sixteenths of a degree: frame 1 starts at 480 and spans 1440, a quarter
  // turn. The conical gradient starts at the same angle and runs the same way round, and its stop
  // at 0.25 ends the fade exactly where the slice ends.
  p.drawPie(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), int(angle * 16), 90 * 16);
  p.setBrush(QColor(255, 80, 80));
  // The blip has the same place in each frame and is drawn last, so the sweep passes beneath it.
  p.drawEllipse(QPointF(c.x() + r * 0.45, c.y() - r * 0.3), 2.5, 2.5);
  return image;
}

QImage Title(int width, int height, const QString& text) {
  QImage image = Canvas(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(height * 55 / 100);
  font.setBold(true);
  font.setLetterSpacing(QFont::PercentageSpacing, 110);
  // As a path the text can be stroked at several widths and filled with a gradient.
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF box = path.boundingRect();
  // addText puts the baseline at 0, so the box of the letters starts above and beside the origin.
  // Taking off its left and top centres the visible shapes rather than the baseline. Text wider
  // than the picture would be cut at both sides.
  path.translate((width - box.width()) / 2 - box.left(), (height - box.height()) / 2 - box.top());
  // Strokes 10, 8, 6, 4 and 2 wide lie on top of each other. Next to the letters all five add up
  // to an alpha of about 71, at the outer edge there is only one of 16, which makes the glow fade
  // outwards.
  for (int glow = 10; glow > 0; glow -= 2) {
    p.setPen(QPen(QColor(255, 140, 0, 16), glow, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
  }
  QLinearGradient fill(0, 0, 0, height);
  fill.setColorAt(0.2, QColor(255, 240, 150));
  fill.setColorAt(0.8, QColor(230, 120, 20));
  p.setPen(QPen(QColor(90, 30, 0), 1.5));
  p.setBrush(fill);
  p.drawPath(path);
  return image;
}

QImage Letter(int size, const QString& letter, QColor colour) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.lighter(150), 3));
  // Alpha 150 is above the threshold of 128, so format 7 paints the fill solid, while format 23
  // keeps it translucent.
  p.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 150));
  QPolygonF hexagon;
  for (int k = 0; k < 6; ++k) {
    // Starting at 30 degrees puts one corner straight down and one straight up.
    const double a = std::numbers::pi / 6 + k * std::numbers::pi / 3;
    hexagon << QPointF(size / 2.0 + std::cos(a) * (size / 2.0 - 4),
                       size / 2.0 + std::sin(a) * (size / 2.0 - 4));
  }
  p.drawPolygon(hexagon);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(size / 2);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, letter);
  return image;
}

// A drawing as 32-bit straight RGBA, alpha kept as drawn.
datfile::RgbaImage ToRgba(const QImage& drawing) {
  // In this format the bytes lie as red, green, blue, alpha in memory on any machine; in ARGB32
  // their order depends on the byte order of the processor.
  const QImage rgba = drawing.convertToFormat(QImage::Format_RGBA8888);
  datfile::RgbaImage picture;
  picture.width = rgba.width();
  picture.height = rgba.height();
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* row = rgba.constScanLine(y);
    // Takes 4 bytes per pixel from each scan line, so the rows follow one another without gaps: a
    // 160 x 160 badge gives 102400 bytes.
    picture.pixels.insert(picture.pixels.end(), row, row + 4 * rgba.width());
  }
  return picture;
}

// A glass canopy badge: a translucent disc with a soft glow around it, an
// opaque ring and the encoding's name, so that the checkerboard shows
// through where it should.
QImage Badge(int size, QColor colour, const QString& label) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(size / 2.0, size / 2.0);
  QRadialGradient glow(c, size / 2.0);
  // Full strength up to 55% of the radius, then a fade to nothing at the edge, so that a badge
  // holds a wide range of alpha values.
  glow.setColorAt(0.55, QColor(colour.red(), colour.green(), colour.blue(), 200));
  glow.setColorAt(0.75, QColor(colour.red(), colour.green(), colour.blue(), 90));
  glow.setColorAt(1.0, QColor(colour.red(), colour.green(), colour.blue(), 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(c, size / 2.0, size / 2.0);
  p.setPen(QPen(colour.lighter(160), size / 24.0));
  // The dark disc is translucent over the glow. In the middle, alpha 200 under alpha 120 adds up
  // to about 226, so even there a little of the background shows.
  p.setBrush(QColor(20, 24, 40, 120));
  p.drawEllipse(c, size * 0.34, size * 0.34);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(size / 6);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, label);
  return image;
}

// ---- The install -----------------------------------------------------------

bool Write(const DatWriter& writer, const QString& path) {
  // encodeName gives the path in the bytes the file system uses.
  if (writer.WriteFile(QFile::encodeName(path).toStdString())) return true;
  std::fprintf(stderr, "velmora-demo: cannot write %s\n", qPrintable(path));
  return false;
}

// An empty text leaves an empty file and counts as success, which the marker relies on. The file
// is not opened in text mode, so the \r\n of RESDATA.TXT is written as it stands.
bool WriteText(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text.toUtf8()) >= 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Has to come before the application object, which chooses its platform when constructed. The
  // application itself is needed for the fonts.
  qputenv("QT_QPA_PLATFORM", "offscreen");  // draws into images only
  QGuiApplication app(argc, argv);
  // Checked after QGuiApplication has taken its own options out of argc and argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-demo PREFIX\n");
    return 2;
  }
  // An absolute path without a trailing slash, because the paths below are made by appending to
  // it.
  const QString prefix = QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1])));
  QDir root(prefix);
  // A folder that is missing, empty or marked goes on; one with other contents and no marker is
  // left as it is.
  if (root.exists() && !root.isEmpty() && !QFile::exists(root.filePath(kMarker))) {
    std::fprintf(stderr, "velmora-demo: %s exists and is not a demo install; not touching it\n",
                 qPrintable(prefix));
    return 1;
  }
  const QString game = prefix + QStringLiteral("/drive_c/Games/X-Wing Alliance");
  const QString resdata = game + QStringLiteral("/ResData");
  // Only ResData is emptied, so that no file of an earlier run stays in it. The files elsewhere
  // are replaced one by one.
  QDir(resdata).removeRecursively();
  // mkpath creates the missing parents too, so this one call makes ResData, the game's folder and
  // the prefix. The marker comes last because it needs the prefix to exist.
  if (!QDir().mkpath(resdata + QStringLiteral("/folder.dat")) ||
      !QDir().mkpath(prefix + QStringLiteral("/dosdevices")) ||
      !WriteText(root.filePath(kMarker), QString())) {
    std::fprintf(stderr, "velmora-demo: cannot create %s\n", qPrintable(resdata));
    return 1;
  }
  // link does not replace an existing name, so the old link goes first; removing it leaves its
  // target alone. The target is relative to dosdevices, so the prefix can be moved as a whole.
  QFile::remove(prefix + QStringLiteral("/dosdevices/c:"));
  QFile::link(QStringLiteral("../drive_c"), prefix + QStringLiteral("/dosdevices/c:"));
  QFile::remove(prefix + QStringLiteral("/dosdevices/z:"));
  QFile::link(QStringLiteral("/"), prefix + QStringLiteral("/dosdevices/z:"));
  WriteText(game + QStringLiteral("/XWINGALLIANCE.exe"), QString());

  // Backslashes are escaped twice, once for C++ and once for the registry file: four here are two
  // in the file and one in the value.
  const QString registry = QStringLiteral(
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\LucasArts Entertainment Company LLC\\\\X-Wing Alliance\\\\v1.0] 1700000000\n"
      "#time=1da0c0d0e0f1234\n"
      "\"Executable\"=\"C:\\\\Games\\\\X-Wing Alliance\\\\XWINGALLIANCE.exe\"\n"
      "\"Install Path\"=\"C:\\\\Games\\\\X-Wing Alliance\"\n"
      "\"Version\"=dword:00000002\n");
  if (!WriteText(prefix + QStringLiteral("/system.reg"), registry)) {
    std::fprintf(stderr, "velmora-demo: cannot write system.reg\n");
    return 1;
  }

  const tPAL space = Ramp({QColor(0, 0, 0), QColor(60, 30, 90), QColor(150, 80, 190),
                           QColor(170, 200, 255), QColor(255, 220, 160), QColor(255, 255, 255)},
                          64);
  // 256 entries are the most that a one-byte index can reach.
  const tPAL orange = Ramp({QColor(0, 0, 0), QColor(70, 25, 5), QColor(200, 90, 20),
                            QColor(250, 190, 90), QColor(255, 250, 220)},
                           256);
  const tPAL grey = Ramp({QColor(0, 0, 0), QColor(60, 62, 70), QColor(150, 150, 160),
                          QColor(235, 235, 240)},
                         128);
  // The stops are the colours the reticle and gauges are drawn with, so Nearest finds something
  // close. With 96 entries over 7 segments only the first and last stop fall exactly on an entry;
  // the others lie within half a step of one.
  const tPAL hud = Ramp({QColor(10, 14, 40), QColor(20, 24, 40), QColor(40, 160, 60),
                         QColor(90, 255, 90), QColor(255, 200, 60), QColor(255, 80, 80),
                         QColor(200, 200, 210), QColor(255, 255, 255)},
                        96);
  const tPAL shield = Ramp({QColor(10, 14, 40), QColor(20, 24, 40), QColor(30, 60, 150),
                            QColor(80, 160, 255), QColor(200, 200, 210), QColor(255, 255, 255)},
                           80);
  const tPAL radar = Ramp({QColor(0, 20, 5), QColor(0, 40, 10), QColor(40, 160, 60),
                           QColor(120, 255, 120), QColor(255, 80, 80)},
                          32);
  const tPAL titlePal = Ramp({QColor(0, 0, 0), QColor(90, 30, 0), QColor(230, 120, 20),
                              QColor(255, 140, 0), QColor(255, 240, 150)},
                             160);
  const tPAL violet = Ramp({QColor(10, 0, 20), QColor(120, 40, 160), QColor(200, 150, 255),
                            QColor(255, 255, 255)},
                           48);

  // In the lines below the write stands before "&& ok". The other way round, one failure would
  // skip all the writes after it; this way the rest are still made and the failure shows in the
  // exit status.
  bool ok = true;
  {
    DatWriter cockpit;
    cockpit.AddGroupRecords(2)
        .AddRecord(Record(datfile::kFormat7, 100, 1, Reticle(96), hud))
        .AddRecord(Record(datfile::kFormat23, 100, 2, Gauge(200, 48, 0.72, QColor(60, 140, 255), QStringLiteral("SHIELDS")), shield))
        .AddRecord(Record(datfile::kFormat23, 100, 3, Gauge(200, 48, 0.35, QColor(255, 80, 80), QStringLiteral("HULL")), hud));
    ok = Write(cockpit, resdata + QStringLiteral("/cockpit.dat")) && ok;
  }
  {
    DatWriter planets;
    planets.AddGroupRecords(1)
        .AddRecord(Record(datfile::kFormat24, 200, 1, Planet(192, QColor(240, 160, 70), QColor(90, 35, 10), true), orange))
        .AddRecord(Record(datfile::kFormat24, 200, 2, Planet(112, QColor(190, 190, 200), QColor(60, 62, 70), false), grey))
        .AddRecord(Record(datfile::kFormat7, 200, 3, Starfield(320, 200), space));
    ok = Write(planets, resdata + QStringLiteral("/planets.dat")) && ok;
  }
  {
    DatWriter titles;
    titles.AddRecord(Record(datfile::kFormat24, 300, 1, Title(720, 110, QStringLiteral("X-WING ALLIANCE")), titlePal));
    ok = Write(titles, resdata + QStringLiteral("/titles.dat")) && ok;
  }
  {
    DatWriter frames;
    frames.AddGroupRecords(1);
    // Image ids 10 to 21 in the order of the sweep.
    for (int k = 0; k < 12; ++k) {
      frames.AddRecord(Record(datfile::kFormat7, 400, static_cast<std::uint16_t>(10 + k), Radar(72, k), radar));
    }
    ok = Write(frames, resdata + QStringLiteral("/frames.dat")) && ok;
  }
  {
    DatWriter mixed;
    // This format 25 record goes through Record and so holds palette-reduced data, while those of
    // modern.dat are made by Format25Record from 32-bit pixels.
    mixed.AddRecord(Record(datfile::kFormat25, 500, 1, Letter(64, QStringLiteral("25"), QColor(120, 40, 160)), violet))
        .AddRecord(Record(datfile::kFormat7, 500, 2, Letter(64, QStringLiteral("7"), QColor(120, 40, 160)), violet));
    ok = Write(mixed, resdata + QStringLiteral("/mixed.dat")) && ok;
  }
  {
    struct Modern {
      datfile::ImageEncoding encoding;
      QColor colour;
    };
    const Modern pictures[] = {
        {datfile::ImageEncoding::Raw32, QColor(230, 120, 30)},
        {datfile::ImageEncoding::Lzma32, QColor(60, 140, 255)},
        {datfile::ImageEncoding::Bc7, QColor(90, 220, 90)},
        {datfile::ImageEncoding::Bc3, QColor(220, 70, 200)},
        {datfile::ImageEncoding::Bc5, QColor(250, 210, 40)},
    };
    DatWriter modern;
    std::uint16_t id = 1;
    for (const Modern& m : pictures) {
      // The name is passed with its length, so it need not end in a zero byte.
      const QString name = QString::fromLatin1(datfile::EncodingName(m.encoding).data(),
                                               static_cast<qsizetype>(datfile::EncodingName(m.encoding).size()));
      // Ids 1 to 5 follow the order of the array, so moving an entry changes which encoding an id
      // has.
      modern.AddRecord(datfile::Format25Record(700, id++, m.encoding, ToRgba(Badge(160, m.colour, name))));
    }
    ok = Write(modern, resdata + QStringLiteral("/modern.dat")) && ok;
  }
  {
    DatWriter backdrop;
    // The picture takes 2048 * 2048 * 4 bytes, 16 MiB, before it is encoded.
    backdrop.AddRecord(datfile::Format25Record(
        800, 1, datfile::ImageEncoding::Bc7, ToRgba(Planet(2048, QColor(90, 150, 230), QColor(10, 30, 70), true))));
    ok = Write(backdrop, resdata + QStringLiteral("/backdrop.dat")) && ok;
  }
  ok = Write(DatWriter().AddGroupRecords(3), resdata + QStringLiteral("/empty.dat")) && ok;
  {
    DatWriter zeta;
    zeta.AddRecord(Record(datfile::kFormat23, 600, 1, Letter(96, QStringLiteral("Z"), QColor(30, 60, 150)), shield));
    ok = Write(zeta, resdata + QStringLiteral("/Zeta.DAT")) && ok;
  }
  {
    DatWriter hd;
    // The same colours as 200/1 in planets.dat at twice the size, so the two are recognisably one
    // planet.
    hd.AddRecord(datfile::Format25Record(
        200, 1, datfile::ImageEncoding::Bc7, ToRgba(Planet(384, QColor(240, 160, 70), QColor(90, 35, 10), true))));
    ok = Write(hd, resdata + QStringLiteral("/planets_hd.dat")) && ok;
    // Backslashes, \r\n and "Resdata" for the folder ResData: a reader has to cope with all three.
    // mixed.dat, empty.dat, Zeta.DAT and folder.dat are not in the list.
    ok = WriteText(game + QStringLiteral("/RESDATA.TXT"),
                   QStringLiteral("Resdata\\planets_hd.dat\r\nResdata\\planets.dat\r\nResdata\\cockpit.dat\r\n"
                                  "Resdata\\frames.dat\r\nResdata\\titles.dat\r\nResdata\\modern.dat\r\n"
                                  "Resdata\\backdrop.dat\r\n")) &&
         ok;
    DatWriter mod;
    // Against planets.dat, image 1 differs, 2 is absent, 4 is new, and 3 is the same because
    // Starfield repeats itself. The four cases depend on these ids matching the ones above.
    mod.AddGroupRecords(1)
        .AddRecord(Record(datfile::kFormat24, 200, 1, Planet(192, QColor(120, 200, 240), QColor(20, 50, 90), true), orange))
        .AddRecord(Record(datfile::kFormat7, 200, 3, Starfield(320, 200), space))
        .AddRecord(Record(datfile::kFormat24, 200, 4, Planet(144, QColor(200, 230, 160), QColor(40, 70, 30), true), grey));
    // Mods is not emptied at the start; mkpath also succeeds when the folder is already there, and
    // the file is written again.
    ok = QDir().mkpath(game + QStringLiteral("/Mods")) && Write(mod, game + QStringLiteral("/Mods/planets.dat")) && ok;
  }
  if (!ok) return 1;
  // The prefix goes to stdout only when everything was written, and messages go to stderr, so a
  // script can take the output as the path.
  std::printf("%s\n", qPrintable(prefix));
  return 0;
}
