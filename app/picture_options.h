#pragma once
// The options of a picture that the commands drawing one share: each
// tile's size and the camera.

#include <string>

#include "app/command.h"
#include "preview/preview.h"

namespace CLI {
class App;
}

namespace skerrow::app {

// --size WxH and --camera front|side|top|iso, with their defaults in the
// help.
void addPictureOptions(CLI::App* command, std::string* size, std::string* camera);

// The tile size and camera of the options into `layout`, checked for a
// sheet of one tile; a usage fault naming the option otherwise.
bool parsePictureLayout(const std::string& size, const std::string& camera,
                        preview::PreviewLayout* layout, Fault* fault);

}  // namespace skerrow::app
