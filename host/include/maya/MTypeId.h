/*
 * Wraps the number that identifies a node type; a default-made id equals MTypeId(0).
 */
#pragma once

class MTypeId {
 public:
  MTypeId() = default;
  explicit MTypeId(unsigned int id) : id_(id) {}
  unsigned int id() const { return id_; }
  bool operator==(const MTypeId& other) const { return id_ == other.id_; }
  bool operator!=(const MTypeId& other) const { return id_ != other.id_; }

 private:
  unsigned int id_ = 0;
};
