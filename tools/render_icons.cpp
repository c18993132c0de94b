// Build tool: renders the program's icons and the mascot picture from their SVG drawings.
//
// Usage: render_icons ICON_SVG MASCOT_SVG OUTPUT_DIR
//
// From ICON_SVG it writes 32x32.png, 128x128.png, 128x128@2x.png (256 pixels square) and
// icon.ico, a Windows icon file holding 32-bit PNG images of 32, 16, 24, 48, 64 and 256 pixels
// square in that order. From MASCOT_SVG it writes pico-kun.png, 216 pixels square. Every image
// is RGBA with a transparent background. Each file is written whole or not at all.
//
// It needs no window system: rendering into a QImage works without a QGuiApplication.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QSvgRenderer>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

constexpr std::array<int, 6> kIcoSizes = {32, 16, 24, 48, 64, 256};
// The page draws the mascot 54 pixels wide at most (the first-run guide; 22 in the title bar).
// Four image pixels to each of those cover every screen scale; the web engine decodes a PNG
// whole at its own size and keeps it so while it is shown, so a bigger one only costs memory.
constexpr int kMascotSize = 216;

// Renders `svg` into a transparent square image of `size` pixels.
QImage render(QSvgRenderer& svg, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
  }
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The image as a PNG file's bytes (8 bits per channel with alpha), or nothing on failure.
std::optional<QByteArray> encode_png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

void put_u8(QByteArray& out, unsigned value) {
  out.append(static_cast<char>(value & 0xFFu));
}

void put_u16(QByteArray& out, unsigned value) {
  put_u8(out, value);
  put_u8(out, value >> 8);
}

void put_u32(QByteArray& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFFu);
  put_u16(out, value >> 16);
}

// A Windows icon file: the directory (ICONDIR), one entry per image (ICONDIRENTRY), then the
// images, each a whole PNG file. A width or height of 256 is written as 0.
QByteArray build_ico(const std::array<QByteArray, kIcoSizes.size()>& pngs) {
  constexpr unsigned kDirSize = 6;
  constexpr unsigned kEntrySize = 16;
  QByteArray out;
  put_u16(out, 0);  // reserved
  put_u16(out, 1);  // resource type: icon
  put_u16(out, static_cast<unsigned>(kIcoSizes.size()));
  auto offset = static_cast<std::uint32_t>(kDirSize + kEntrySize * kIcoSizes.size());
  for (std::size_t i = 0; i < kIcoSizes.size(); ++i) {
    const auto side = static_cast<unsigned>(kIcoSizes[i] >= 256 ? 0 : kIcoSizes[i]);
    put_u8(out, side);  // width
    put_u8(out, side);  // height
    put_u8(out, 0);     // colours in the palette: none
    put_u8(out, 0);     // reserved
    put_u16(out, 1);    // colour planes
    put_u16(out, 32);   // bits per pixel
    const auto length = static_cast<std::uint32_t>(pngs[i].size());
    put_u32(out, length);
    put_u32(out, offset);
    offset += length;
  }
  for (const QByteArray& png : pngs)
    out.append(png);
  return out;
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    std::fprintf(stderr, "render_icons: cannot write %s: %s\n", qPrintable(path),
                 qPrintable(file.errorString()));
    return false;
  }
  return true;
}

bool write_png(QSvgRenderer& svg, int size, const QString& path) {
  const std::optional<QByteArray> png = encode_png(render(svg, size));
  if (!png) {
    std::fprintf(stderr, "render_icons: cannot encode %s\n", qPrintable(path));
    return false;
  }
  return write_file(path, *png);
}

bool load(QSvgRenderer& svg, const char* path) {
  if (!svg.load(QString::fromLocal8Bit(path)) || !svg.isValid()) {
    std::fprintf(stderr, "render_icons: cannot read the drawing %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ICON_SVG MASCOT_SVG OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  QSvgRenderer icon;
  QSvgRenderer mascot;
  if (!load(icon, argv[1]) || !load(mascot, argv[2])) return 1;
  const QDir out(QString::fromLocal8Bit(argv[3]));
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "render_icons: cannot create %s\n", argv[3]);
    return 1;
  }

  if (!write_png(icon, 32, out.filePath(QStringLiteral("32x32.png"))) ||
      !write_png(icon, 128, out.filePath(QStringLiteral("128x128.png"))) ||
      !write_png(icon, 256, out.filePath(QStringLiteral("128x128@2x.png"))) ||
      !write_png(mascot, kMascotSize, out.filePath(QStringLiteral("pico-kun.png")))) {
    return 1;
  }

  std::array<QByteArray, kIcoSizes.size()> pngs;
  for (std::size_t i = 0; i < kIcoSizes.size(); ++i) {
    const std::optional<QByteArray> png = encode_png(render(icon, kIcoSizes[i]));
    if (!png) {
      std::fprintf(stderr, "render_icons: cannot encode the %d pixel icon\n", kIcoSizes[i]);
      return 1;
    }
    pngs[i] = *png;
  }
  return write_file(out.filePath(QStringLiteral("icon.ico")), build_ico(pngs)) ? 0 : 1;
}
