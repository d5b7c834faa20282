/*
 * Turns the --size and --camera texts of a command into a checked tile layout. addPictureOptions
 * binds both texts to strings the caller owns, which CLI11 fills during parsing; afterwards
 * parsePictureLayout splits the size, resolves the camera name and applies the range checks of the
 * preview renderer.
 */
#include "app/picture_options.h"

#include <CLI/CLI.hpp>
#include <cctype>

namespace skerrow::app {

namespace {

// Splits at the first x, so 640x480 gives 640 and 480. At most nine digits are taken per side,
// which keeps std::stoi within an int; zero passes here and is rejected by the layout check.
bool parseSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  const auto side = [](const std::string& digits, int* value) {
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *value = std::stoi(digits);
    return true;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

}  // namespace

void addPictureOptions(CLI::App* command, std::string* size, std::string* camera) {
  // The text shown as default is what *size holds at this call, so the caller sets it beforehand.
  command->add_option("--size", *size, "Size of each tile in pixels (1 to 8192 per side)")
      ->type_name("WxH")
      ->capture_default_str();
  command
      ->add_option("--camera", *camera,
                   "Where every tile is seen from: front (down -z), side (down -x), top (down "
                   "-y) or iso")
      ->check(CLI::IsMember({"front", "side", "top", "iso"}).description(""))
      ->type_name("front|side|top|iso")
      ->capture_default_str();
}

bool parsePictureLayout(const std::string& size, const std::string& camera,
                        preview::PreviewLayout* layout, Fault* fault) {
  if (!parseSize(size, &layout->tileWidth, &layout->tileHeight))
    return fail(fault, kExitUsage,
                "--size " + size + " is not WIDTHxHEIGHT in pixels (e.g. 512x512)");
  if (!preview::parsePreviewCamera(camera, &layout->camera))
    return fail(fault, kExitUsage, "--camera " + camera + " is not front, side, top or iso");
  std::string error;
  if (!preview::checkPreviewLayout(1, *layout, &error))
    return fail(fault, kExitUsage, "--size " + size + ": " + error);
  return true;
}

}  // namespace skerrow::app
