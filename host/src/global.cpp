/*
 * Shows messages and runs the script commands the host understands. Messages go to a replaceable
 * sink, or to stderr when none is set. executeCommand splits the text into words, dispatches on
 * the first one and logs the text only if the command succeeds. The sink and the command log each
 * have their own mutex.
 */
#include <maya/MGlobal.h>
#include <skhost/runtime.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "records.h"

namespace skhost {
namespace {

// Never destroyed: plug-ins unloaded at exit may still show messages.
std::mutex& outputMutex = *new std::mutex;
ScriptOutput& currentOutput = *new ScriptOutput;

std::mutex& commandsMutex = *new std::mutex;
std::vector<std::string>& commandLog = *new std::vector<std::string>;

// The line is put together first, so prefix, text and newline go out in a single write.
void writeDefault(MessageKind kind, const std::string& message) {
  std::string line = kind == MessageKind::Warning ? "Warning: "
                     : kind == MessageKind::Error ? "Error: "
                                                  : "";
  line += message;
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void display(MessageKind kind, const MString& message) {
  // The sink is copied under the lock but called after its release, so it may itself show a
  // message or call setScriptOutput without deadlocking.
  ScriptOutput sink;
  {
    std::lock_guard<std::mutex> lock(outputMutex);
    sink = currentOutput;
  }
  if (sink)
    sink(kind, message.asChar());
  else
    writeDefault(kind, message.asChar());
}

// Splits a command into words; a double-quoted run is one word, with \" for
// a quotation mark inside it. False on an unterminated quote.
bool splitWords(const std::string& command, std::vector<std::string>* words) {
  size_t i = 0;
  const size_t n = command.size();
  while (i < n) {
    while (i < n && (command[i] == ' ' || command[i] == '\t' || command[i] == '\n')) ++i;
    if (i >= n) break;
    // A semicolon separates words but is not kept as one: "a;b" gives the words a and b.
    if (command[i] == ';') {
      ++i;
      continue;
    }
    std::string word;
    // Quotes count only at the start of a word. An empty pair still adds an empty word.
    if (command[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        // A backslash takes the next character as it is, so \" adds a quotation mark without
        // closing the word. As the very last character, it is added like any other and the quote
        // stays unterminated.
        if (command[i] == '\\' && i + 1 < n) {
          word += command[i + 1];
          i += 2;
        } else if (command[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          word += command[i++];
        }
      }
      if (!closed) return false;
    } else {
      while (i < n && command[i] != ' ' && command[i] != '\t' && command[i] != '\n' &&
             command[i] != ';')
        word += command[i++];
    }
    words->push_back(word);
  }
  return true;
}

// The full message goes to the display; the returned status carries only a general text.
MStatus fail(const std::string& message) {
  display(MessageKind::Error, MString(message));
  return MStatus(MStatus::kFailure, "command failed");
}

// makePaintable [-attrType TYPE] [-sm MODE] NODETYPE ATTRIBUTE
MStatus makePaintable(const std::vector<std::string>& words) {
  static const std::vector<std::string> attrTypes = {"multiFloat", "multiDouble", "doubleArray",
                                                     "vectorArray"};
  std::vector<std::string> positional;
  // Starts at 1 because words[0] is the command's own name.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "-attrType" || w == "-at" || w == "-sm" || w == "-shapeMode") {
      if (i + 1 >= words.size()) return fail("makePaintable: flag " + w + " needs a value");
      // Advancing i here consumes the value, so it is not taken for a flag or a positional word,
      // even if it begins with a dash.
      const std::string& value = words[++i];
      if ((w == "-attrType" || w == "-at") &&
          std::find(attrTypes.begin(), attrTypes.end(), value) == attrTypes.end())
        return fail("makePaintable: unknown attribute type \"" + value + "\"");
    } else if (!w.empty() && w[0] == '-') {
      return fail("makePaintable: unknown flag " + w);
    } else {
      positional.push_back(w);
    }
  }
  if (positional.size() != 2)
    return fail("makePaintable: expected a node type and an attribute name");
  std::shared_ptr<NodeTypeRecord> type = findType(positional[0]);
  if (!type) return fail("makePaintable: unknown node type \"" + positional[0] + "\"");
  // Held to the end of the function, so the attribute lookup and the change to the paintable list
  // happen as one step.
  std::lock_guard<std::mutex> lock(registryMutex());
  const AttributeRecord* attribute = type->find(positional[1]);
  if (!attribute)
    return fail("makePaintable: node type \"" + positional[0] + "\" has no attribute \"" +
                positional[1] + "\"");
  // Repeating the command adds no second entry. The name compared and stored is the record's, not
  // the word that was typed.
  if (std::find(type->paintable.begin(), type->paintable.end(), attribute->name) ==
      type->paintable.end())
    type->paintable.push_back(attribute->name);
  return MStatus::kSuccess;
}

}  // namespace

// Returns the former sink so that the caller can put it back; an empty one brings back the stderr
// output.
ScriptOutput setScriptOutput(ScriptOutput sink) {
  std::lock_guard<std::mutex> lock(outputMutex);
  ScriptOutput previous = std::move(currentOutput);
  currentOutput = std::move(sink);
  return previous;
}

std::vector<std::string> executedCommands() {
  std::lock_guard<std::mutex> lock(commandsMutex);
  return commandLog;
}

}  // namespace skhost

MStatus MGlobal::executeCommand(const MString& command, bool displayEnabled, bool) {
  const std::string text = command.asChar();
  // Echoed before anything is checked, so commands that then fail are shown too.
  if (displayEnabled) skhost::display(skhost::MessageKind::Info, command);
  if (skhost::faultHere("MGlobal::executeCommand")) return skhost::fail("command refused: " + text);
  std::vector<std::string> words;
  if (!skhost::splitWords(text, &words)) return skhost::fail("unterminated quote in: " + text);
  // Text made up of only blanks and semicolons yields no words, and words[0] below needs at least
  // one.
  if (words.empty()) return skhost::fail("empty command");
  MStatus status;
  if (words[0] == "makePaintable")
    status = skhost::makePaintable(words);
  else
    return skhost::fail("unknown command: " + words[0]);
  if (status) {
    std::lock_guard<std::mutex> lock(skhost::commandsMutex);
    skhost::commandLog.push_back(text);
  }
  return status;
}

void MGlobal::displayInfo(const MString& message) {
  skhost::display(skhost::MessageKind::Info, message);
}
void MGlobal::displayWarning(const MString& message) {
  skhost::display(skhost::MessageKind::Warning, message);
}
void MGlobal::displayError(const MString& message) {
  skhost::display(skhost::MessageKind::Error, message);
}
