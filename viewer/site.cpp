#include "viewer/site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "viewer/layout.h"

namespace skerrow::viewer {

namespace {

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Every folder on the way to `name` inside `dir`, and the file itself, is
// missing or what it should be: a folder, or a regular file, never a link.
bool checkInside(const std::string& dir, const std::string& name, bool* exists,
                 std::string* error) {
  *exists = false;
  std::string path = dir;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    path = join(path, name.substr(start, slash - start));
    const bool last = slash == name.size();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return true;
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISLNK(info.st_mode)) {
      *error = path +
               " is a link; the viewer writes its files only inside its folder, never "
               "through a link: remove it, or choose another folder";
      return false;
    }
    if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
      *error = path + (last ? " is not a regular file" : " is not a folder");
      return false;
    }
    if (last) *exists = true;
    start = slash + 1;
  }
  return true;
}

// Whether others can change what the folder holds: it is writable by
// others, or by a group not the user's own, and not sticky (in a sticky
// folder, as /tmp is, only an entry's owner may rename or remove it).
bool othersCanChange(const struct stat& info) {
  const bool writable =
      (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != getegid());
  return writable && (info.st_mode & S_ISVTX) == 0;
}

// The folders above the site's, which hold it: each is the user's or the
// system's, and none lets others rename what it holds, so that no one
// else can swap the site's folder, or one on the way to it, for another.
bool checkAbove(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::path above = std::filesystem::absolute(dir, ec).parent_path();
  while (!above.empty() && !std::filesystem::exists(above, ec)) above = above.parent_path();
  above = std::filesystem::canonical(above, ec);
  if (ec) {
    *error = dir + ": cannot write: " + ec.message();
    return false;
  }
  for (std::filesystem::path at = above;; at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0) {
      *error = at.string() + ": " + std::strerror(errno);
      return false;
    }
    if ((info.st_uid != 0 && info.st_uid != geteuid()) || othersCanChange(info)) {
      *error =
          dir + ": " + at.string() +
          (info.st_uid != 0 && info.st_uid != geteuid() ? " is another user's folder"
                                                        : " lets others rename what it holds") +
          "; the viewer writes only where no one else can change the way to its files";
      return false;
    }
    if (at == at.root_path() || at.parent_path() == at) break;
  }
  return true;
}

}  // namespace

bool checkSiteFolder(const std::string& dir, const std::vector<std::string>& names,
                     SiteFolder* folder, std::string* error) {
  *folder = SiteFolder();
  if (!checkAbove(dir, error)) return false;
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;  // made by the run, and so the user's own
    *error = dir + ": cannot write: " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = dir + " is not a folder";
    return false;
  }
  // Another user could have put links in a folder of theirs, or of anyone.
  if (info.st_uid != geteuid()) {
    *error = dir + ": the folder is not yours; the viewer writes only into a folder of your own";
    return false;
  }
  if ((info.st_mode & S_IWOTH) != 0 ||
      ((info.st_mode & S_IWGRP) != 0 && info.st_gid != getegid())) {  // sticky or not
    *error = dir +
             ": others can write in this folder; the viewer writes only into a folder "
             "that you alone can change";
    return false;
  }
  bool listed = false;
  if (!checkInside(dir, kSiteListFile, &listed, error)) return false;
  if (listed) {
    std::ifstream list(join(dir, kSiteListFile));
    std::string name;
    while (std::getline(list, name) && folder->earlier.size() < 1000000) {
      bool exists = false;
      if (!isSiteName(name)) continue;
      if (!checkInside(dir, name, &exists, error)) return false;
      if (exists &&
          std::find(folder->earlier.begin(), folder->earlier.end(), name) == folder->earlier.end())
        folder->earlier.push_back(name);
    }
  }
  for (const std::string& name : names) {
    bool exists = false;
    if (!checkInside(dir, name, &exists, error)) return false;
    if (exists &&
        std::find(folder->earlier.begin(), folder->earlier.end(), name) == folder->earlier.end()) {
      *error = join(dir, name) +
               " was not written by an earlier view; the viewer replaces only its own files: "
               "remove it, or choose another folder";
      return false;
    }
  }
  for (const std::string& name : folder->earlier)
    if (std::find(names.begin(), names.end(), name) == names.end()) folder->stale.push_back(name);
  return true;
}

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

bool makeSiteFolder(const std::string& dir, const std::vector<std::string>& names,
                    std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = dir + ": cannot write: " + ec.message();
    return false;
  }
  SiteFolder again;
  return checkSiteFolder(dir, names, &again, error);
}

}  // namespace skerrow::viewer
