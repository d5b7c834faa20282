/*
 * Numbers the value types that a numeric attribute can be created with.
 */
#pragma once

class MFnNumericData {
 public:
  enum Type { kInvalid = 0, kBoolean = 1, kFloat = 11, kDouble = 14 };
};
