#pragma once
// Common small types of the host API.

#define MAYA_API_VERSION 20180500

class MSpace {
 public:
  enum Space {
    kInvalid = 0,
    kTransform = 1,
    kPreTransform = 2,
    kObject = kPreTransform,
    kPostTransform = 3,
    kWorld = 4,
    kLast = 5
  };
};
