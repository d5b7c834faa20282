/*
 * Keeps files in the order they were added, with an index from name to position and a list of
 * owners that holds their bytes alive as long as the site.
 */
#include "viewer/site.h"

#include "viewer/layout.h"

namespace skerrow::viewer {

void Site::add(std::string name, std::string bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  // The view stays good after the move below, which hands over the pointer and leaves the string
  // in place.
  const std::string_view view = *owned;
  add(std::move(name), view, std::move(owned));
}

void Site::add(std::string name, std::string_view bytes, std::shared_ptr<const void> owner) {
  const std::string_view type = contentTypeOf(name);
  // Set before the push, when the size is the new file's position. A name added twice finds the
  // later file, though files() lists both.
  index_[name] = files_.size();
  files_.push_back({std::move(name), type, bytes});
  owners_.push_back(std::move(owner));
}

const SiteFile* Site::find(std::string_view name) const {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &files_[found->second];
}

std::size_t Site::totalBytes() const {
  std::size_t total = 0;
  for (const SiteFile& file : files_) total += file.bytes.size();
  return total;
}

}  // namespace skerrow::viewer
