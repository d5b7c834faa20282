#pragma once

#include <memory>

namespace skhost {
struct ObjectRecord;
}

// A handle to something the host owns: an attribute, mesh data, a plug-in.
class MObject {
 public:
  MObject() = default;
  bool isNull() const { return record_ == nullptr; }
  bool operator==(const MObject& other) const { return record_ == other.record_; }
  bool operator!=(const MObject& other) const { return record_ != other.record_; }

  static MObject kNullObj;

  // Host side.
  explicit MObject(std::shared_ptr<skhost::ObjectRecord> record) : record_(std::move(record)) {}
  const std::shared_ptr<skhost::ObjectRecord>& record() const { return record_; }

 private:
  std::shared_ptr<skhost::ObjectRecord> record_;
};
