/*
 * Encodes an RGB image to PNG bytes in memory through libpng, then hands the finished bytes to an
 * atomic file write, so an encoding failure never reaches the output. libpng calls back into the
 * small functions here: one appends bytes to the caller's string, another stores the error text
 * and jumps back into encodePng.
 */
#include "preview/png.h"

#include <png.h>

#include <cctype>
#include <csetjmp>

#include "files/atomic_file.h"

namespace skerrow::preview {

namespace {

void pngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = std::string("PNG: ") + message;
  // libpng requires an error handler not to return; this jump lands at the setjmp in encodePng,
  // with the message already stored.
  std::longjmp(png_jmpbuf(png), 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void pngFlush(png_structp) {}

}  // namespace

bool isPngName(std::string_view path) {
  constexpr std::string_view kSuffix = ".png";
  // A bare ".png" is refused too, as it has no name before the suffix.
  if (path.size() <= kSuffix.size()) return false;
  const std::string_view end = path.substr(path.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(end[i])) != kSuffix[i]) return false;
  return true;
}

bool encodePng(const PreviewImage& image, std::string* out, std::string* error) {
  // Rows are read straight from the buffer below, so its size must match exactly; a 2 x 2 image
  // needs 12 bytes.
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    *error = "PNG: the image has no pixels or the wrong number of them";
    return false;
  }
  // pngWrite only appends, so old content would end up in front of the PNG.
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
  if (!png) {
    *error = "PNG: cannot start the encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "PNG: cannot start the encoder";
    return false;
  }
  // Must come before the calls below, which report failure by jumping here. Both structs are
  // freed, the error text is already set, and `out` may hold part of a picture.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Flat backgrounds and shading squeeze well; the picture is small enough
  // to keep beside the frames.
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool writePng(const files::PlannedOutput& output, const PreviewImage& image, std::string* error) {
  std::string png;
  if (!encodePng(image, &png, error)) return false;
  return files::writeFileAtomic(output, png, error);
}
}  // namespace skerrow::preview
