/*
 * Keeps the resource root in one process-wide string and resolves names against it: with the
 * initial root, "a.png" becomes "data/a.png", while "data/a.png" stays as it is.
 */
#include "ofUtils.h"

namespace {

std::string& dataPathRoot() {
  static std::string root = "data/";
  return root;
}

}  // namespace

void ofSetDataPathRoot(const std::string& root) {
  dataPathRoot() = root;
  ofEnterExecutableFolder();
}

std::string ofToDataPath(const std::string& name, bool makeAbsolute) {
  const std::string& root = dataPathRoot();
  std::string path;
  if (ofIsAbsolutePath(name)) {
    return name;
  } else if (name.compare(0, root.size(), root) == 0) {
    path = name;
  } else {
    path = root + name;
  }
  if (makeAbsolute && !ofIsAbsolutePath(path)) {
    path = ofExecutableFolder() + path;
  }
  return path;
}
