#pragma once
// The page's own files and three.js, built into the program from the
// sources in viewer/page and the three.js that `npm ci` installs.

#include <string_view>
#include <vector>

namespace skerrow::viewer {

struct PageFile {
  std::string_view name;  // under the site's root: "index.html", "three/three.core.js"
  std::string_view bytes;
};

// In a fixed order, index.html first.
const std::vector<PageFile>& pageFiles();

// The SHA-256 of the text of each inline script of index.html (its import
// map), as 64 hex digits.
const std::vector<std::string_view>& pageInlineScriptHashes();

}  // namespace skerrow::viewer
