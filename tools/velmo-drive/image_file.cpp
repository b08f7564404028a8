/*
 * Copies a rectangle of the screen through GDI into top-down RGB rows, and turns such rows into a
 * complete BMP or PNG held in memory before it is written to disk. On the PNG path the rows gain a
 * filter byte, StoredZlib wraps them, and Chunk adds length and checksum. PNG stores numbers high
 * byte first and BMP low byte first, hence the two Put32 helpers. The encoders index rgb by width
 * and height, so the three must agree.
 */
#include "image_file.h"

#include <stdio.h>

#include <array>
#include <memory>

namespace velmo::drive {
namespace {

// Holds the DC of the whole screen and gives it back on every return path.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};

void Put32Be(std::string& out, unsigned value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Hashes data from the given offset to its end, which lets Chunk checksum the tail of the file
// without copying it. The lookup table is built once.
unsigned Crc32(const std::string& data, size_t from) {
  static const std::array<unsigned, 256> table = [] {
    std::array<unsigned, 256> t{};
    for (unsigned n = 0; n < 256; ++n) {
      unsigned c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  unsigned crc = 0xFFFFFFFFu;
  for (size_t i = from; i < data.size(); ++i)
    crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void Chunk(std::string& png, const char* type, const std::string& body) {
  Put32Be(png, static_cast<unsigned>(body.size()));
  // Taken after the length field: the checksum covers type and body, while the length counts the
  // body alone.
  const size_t start = png.size();
  png += type;
  png += body;
  Put32Be(png, Crc32(png, start));
}

// zlib stream of stored (uncompressed) deflate blocks: large, but needs no compressor.
std::string StoredZlib(const std::string& raw) {
  std::string out = "\x78\x01";
  size_t pos = 0;
  // Runs at least once, because even empty input needs a block marked as last.
  do {
    // A block's length field has 16 bits. 100000 bytes become blocks of 65535 and 34465, the
    // second marked last.
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    // The length is repeated inverted: 5 is stored as 05 00 FA FF.
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  unsigned a = 1, b = 0;
  for (unsigned char c : raw) {
    // Adler-32 runs over the raw bytes, not the block headers; reducing at each step keeps the
    // sums from overflowing.
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32Be(out, (b << 16) | a);
  return out;
}

std::string EncodePng(const Image& image) {
  std::string raw;
  raw.reserve(static_cast<size_t>(image.height) * (image.width * 3 + 1));
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&image.rgb[static_cast<size_t>(y) * image.width * 3]),
               static_cast<size_t>(image.width) * 3);
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32Be(header, static_cast<unsigned>(image.width));
  Put32Be(header, static_cast<unsigned>(image.height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", StoredZlib(raw));
  Chunk(png, "IEND", "");
  return png;
}

void Put32Le(std::string& out, unsigned value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string EncodeBmp(const Image& image) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, stored as 16.
  const unsigned stride = (static_cast<unsigned>(image.width) * 3 + 3) & ~3u;
  const unsigned pixels = stride * static_cast<unsigned>(image.height);
  std::string bmp = "BM";
  Put32Le(bmp, 54 + pixels);
  Put32Le(bmp, 0);
  Put32Le(bmp, 54);
  Put32Le(bmp, 40);
  Put32Le(bmp, static_cast<unsigned>(image.width));
  Put32Le(bmp, static_cast<unsigned>(image.height));
  // Two 16-bit fields in one write: 1 plane, 24 bits a pixel.
  Put32Le(bmp, 1 | (24 << 16));
  for (int i = 0; i < 6; ++i) Put32Le(bmp, 0);
  // A positive height means that the bottom row comes first.
  for (int y = image.height - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      row[x * 3] = static_cast<char>(p[2]);
      row[x * 3 + 1] = static_cast<char>(p[1]);
      row[x * 3 + 2] = static_cast<char>(p[0]);
    }
    bmp += row;
  }
  return bmp;
}

}  // namespace

// The right and bottom edges are exclusive. On failure the pixels are left as they were, though
// width and height are already set.
bool CaptureScreen(const RECT& area, Image& image) {
  image.width = area.right - area.left;
  image.height = area.bottom - area.top;
  if (image.width <= 0 || image.height <= 0) return false;
  ScreenDc screen;
  if (!screen.dc) return false;
  HDC memory = CreateCompatibleDC(screen.dc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = image.width;
  // A negative height makes the bitmap top-down, in the row order of Image.
  info.bmiHeader.biHeight = -image.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = memory && bitmap;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, image.width, image.height, screen.dc, area.left, area.top,
                SRCCOPY | CAPTUREBLT) != FALSE;
    // GDI may batch drawing; the bits are read directly below, so the copy has to be finished
    // first.
    GdiFlush();
    // A bitmap cannot be deleted while it is selected into a DC.
    SelectObject(memory, old);
  }
  if (ok) {
    const auto* bgra = static_cast<const unsigned char*>(bits);
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i) {
      image.rgb[i * 3] = bgra[i * 4 + 2];
      image.rgb[i * 3 + 1] = bgra[i * 4 + 1];
      image.rgb[i * 3 + 2] = bgra[i * 4];
    }
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  return ok;
}

bool WriteImageFile(const std::wstring& path, const Image& image, std::wstring& error) {
  const bool bmp = path.size() >= 4 && _wcsicmp(path.c_str() + path.size() - 4, L".bmp") == 0;
  const std::string bytes = bmp ? EncodeBmp(image) : EncodePng(image);
  std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"wb"), fclose);
  // fwrite may only fill the buffer, so a full disk can first show up in fflush.
  if (!file || fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      fflush(file.get()) != 0) {
    error = L"cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace velmo::drive
