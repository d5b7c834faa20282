#pragma once
// The page and its data as named files: what the server answers by name
// and what --output writes into a folder. Names are fixed by the view
// (layout.h); none is ever mapped onto the file system.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace skerrow::viewer {

struct SiteFile {
  std::string name;  // "index.html", "frames/0.bin"
  std::string_view type;
  std::string_view bytes;
};

// The list of the files of the view that --output wrote into a folder,
// kept in it so that a later run replaces only those, and removes the ones
// it no longer has.
constexpr const char* kSiteListFile = ".skerrow-view";

// What --output DIR holds before a run writes a site of `names` into it.
struct SiteFolder {
  std::vector<std::string> earlier;  // the names on its list, that are there
  std::vector<std::string> stale;    // those of them this site does not have
};

// Whether a site of `names` may be written into `dir`: a folder that is
// missing, or one of the user's own that no one else can write in, whose
// files of those names (and the folders that hold them) are none of them
// links, and were all written by an earlier view. False, with one line
// naming what is at fault.
// The folders above it must be the user's or the system's, none of them
// letting others rename what it holds (but for a sticky one, as /tmp is).
bool checkSiteFolder(const std::string& dir, const std::vector<std::string>& names,
                     SiteFolder* folder, std::string* error);
// Makes the folder if it is missing, and checks it again as above: right
// before its files are written, so that a folder someone else made in the
// meantime (while the inputs were read) is refused.
bool makeSiteFolder(const std::string& dir, const std::vector<std::string>& names,
                    std::string* error);

class Site {
 public:
  // A file whose bytes the site keeps.
  void add(std::string name, std::string bytes);
  // A file whose bytes `owner` keeps alive (a cache read whole, say, whose
  // samples go out as they were stored).
  void add(std::string name, std::string_view bytes, std::shared_ptr<const void> owner);

  // The file of exactly this name, or null.
  const SiteFile* find(std::string_view name) const;
  // In the order they were added.
  const std::vector<SiteFile>& files() const { return files_; }
  std::size_t totalBytes() const;

 private:
  std::vector<SiteFile> files_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::vector<std::shared_ptr<const void>> owners_;
};

}  // namespace skerrow::viewer
