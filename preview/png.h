#pragma once
// A sheet as a PNG file.

#include <string>
#include <string_view>

#include "files/file_plan.h"
#include "preview/preview.h"

namespace skerrow::preview {

// Whether a file name says PNG: it ends in ".png", in any case. Pictures
// are written only under such names, so that no viewer takes them for
// another format.
bool isPngName(std::string_view path);

// The image as PNG bytes (8-bit RGB, no interlacing).
bool encodePng(const PreviewImage& image, std::string* png, std::string* error);

// Encodes the image and replaces the output with it atomically.
bool writePng(const files::PlannedOutput& output, const PreviewImage& image, std::string* error);

}  // namespace skerrow::preview
