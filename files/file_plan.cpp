/*
 * Collects the paths a run will read and write, then looks for the first reason the run could not
 * go ahead. The add calls only append entries; the file system is consulted when a check runs. A
 * full check goes from cheap to intrusive: inputs by kind, then outputs compared by file identity,
 * and only then trial creation in the output directories. Each stage returns at its first fault,
 * so no directory is probed while two paths still clash.
 */
#include "files/file_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <utility>

#include "files/atomic_file.h"
#include "files/file_identity.h"

namespace skerrow::files {

namespace {

std::string named(const FilePlan::Entry& entry) {
  return entry.option.empty() ? entry.path : entry.option + " " + entry.path;
}

// Whether the output can land where it is to: the directories it needs
// are there or can be made (the nearest one that exists must be a
// directory the run may write in, and take a file or a folder, tried once
// per directory in `probed`), and an existing file can be renamed over.
bool canLand(const std::string& path, std::unordered_map<std::string, std::string>* probed,
             std::string* error) {
  std::string target;
  if (!resolveLinks(path, &target, error)) return false;
  // A trailing slash names a directory, which leaves no file name to rename onto.
  if (!target.empty() && target.back() == '/') {
    *error = systemError(EISDIR);
    return false;
  }
  std::string directory = directoryOf(target);
  struct stat info {};
  // Climbs to the nearest ancestor that exists. With only "out" present, the target
  // "out/new/a.obj" tries "out/new", then stops at "out". Only ENOENT climbs; a refusal such as
  // EACCES is reported as it is.
  while (stat(directory.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      *error = systemError(errno);
      return false;
    }
    const std::string parent = directoryOf(directory);
    // The top is its own parent, so without this the loop would never end. `info` is then still
    // zeroed and fails the directory test below.
    if (parent == directory) break;
    directory = parent;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = systemError(ENOTDIR);
    return false;
  }
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    *error = systemError(errno);
    return false;
  }
  const bool folderToMake = directory != directoryOf(target);
  // The slash keeps the two trials apart: "out" records whether a file can be made there, "out/"
  // whether a folder can.
  const std::string key = directory + (folderToMake ? "/" : "");
  auto tried = probed->find(key);
  if (tried == probed->end()) {
    std::string why;
    canCreateIn(directory, folderToMake, &why);
    // Failures are remembered too, and an empty text stands for success, so a thousand frames in
    // one directory cost one trial.
    tried = probed->emplace(key, why).first;
  }
  if (!tried->second.empty()) {
    *error = tried->second;
    return false;
  }
  struct stat file {};
  if (stat(target.c_str(), &file) != 0) return true;  // nothing there to rename over
  return canRenameOver(target, error);
}

}  // namespace

void FilePlan::addInput(const std::string& option, const std::string& path) {
  if (!path.empty()) inputs_.push_back({option, path});
}

std::size_t FilePlan::addOutput(const std::string& option, const std::string& path) {
  outputs_.push_back({option, path});
  return outputs_.size() - 1;
}

bool FilePlan::checkInputs(PlanFault* fault) {
  for (; inputsChecked_ < inputs_.size(); ++inputsChecked_) {
    const Entry& input = inputs_[inputsChecked_];
    struct stat info {};
    // The counter has not moved past a faulty input, so a repeated call stops at it again.
    if (stat(input.path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) continue;
    *fault = {PlanFault::Kind::NotReadable, named(input) + ": cannot read: it is " +
                                                fileKindName(info.st_mode) +
                                                ", not a regular file"};
    return false;
  }
  return true;
}

bool FilePlan::check(PlanFault* fault) {
  if (!checkInputs(fault)) return false;
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> read;
  // An input listed twice is no fault: emplace keeps the first index, and that entry is the one a
  // clash names.
  for (std::size_t i = 0; i < inputs_.size(); ++i) read.emplace(identifyFile(inputs_[i].path), i);
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> written;
  std::vector<FileIdentity> targets;
  targets.reserve(outputs_.size());
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const Entry& output = outputs_[i];
    targets.push_back(identifyFile(output.path));
    const FileIdentity& target = targets.back();
    const auto input = read.find(target);
    if (input != read.end()) {
      *fault = {PlanFault::Kind::Clash, named(output) + " is the input " +
                                            named(inputs_[input->second]) +
                                            "; an input is never overwritten"};
      return false;
    }
    // Else the later output would silently replace the earlier one.
    const auto earlier = written.emplace(target, i);
    if (!earlier.second) {
      // Equal options mean one option produced both paths, as with numbered frames, so the message
      // differs.
      const Entry& other = outputs_[earlier.first->second];
      *fault = {PlanFault::Kind::Clash, other.option == output.option
                                            ? named(output) + " is the same file as " + other.path +
                                                  "; every frame needs a file of its own"
                                            : named(output) + " is the same file as " +
                                                  named(other) +
                                                  "; two outputs cannot share a file"};
      return false;
    }
  }
  existed_.assign(outputs_.size(), false);
  std::unordered_map<std::string, std::string> probed;  // directory: why it takes no file
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const std::string& path = outputs_[i].path;
    std::string why;
    // A reason starting with "a ", like "a FIFO", is a kind and gets a sentence built around it;
    // other texts are passed on unchanged.
    if (!isReplaceable(path, &why)) {
      *fault = {
          PlanFault::Kind::NotWritable,
          path + ": cannot write: " +
              (why.rfind("a ", 0) == 0 ? "it is " + why + ", not a regular file; left as it is"
                                       : why)};
      return false;
    }
    if (!canLand(path, &probed, &why)) {
      *fault = {PlanFault::Kind::NotWritable, path + ": cannot write: " + why};
      return false;
    }
    // Taken from the identity found before any probing.
    existed_[i] = targets[i].exists;
  }
  return true;
}

}  // namespace skerrow::files
