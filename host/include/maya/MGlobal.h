#pragma once

#include <maya/MStatus.h>
#include <maya/MString.h>

class MGlobal {
 public:
  // Runs a host command; an unknown command or flag fails with a message.
  // (Default arguments not confirmed against the host.)
  static MStatus executeCommand(const MString& command, bool displayEnabled = false,
                                bool undoEnabled = false);
  // Messages go to the host's script output.
  static void displayInfo(const MString& message);
  static void displayWarning(const MString& message);
  static void displayError(const MString& message);
};
