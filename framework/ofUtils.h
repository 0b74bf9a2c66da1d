#pragma once

#include <string>
#include <vector>

// Resource-folder paths and process set-up. Main thread only.

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// files opened later never take their place and receive console text meant
// for standard output or error. Call it first thing in main(), before any
// file, socket or thread is opened; ofConsole::start() calls it. Returns
// false when a closed descriptor could not be filled.
bool ofEnsureStandardDescriptors();

// Sets the root that ofToDataPath() puts in front of relative names. The root
// is taken relative to the folder that holds the executable, which becomes the
// working directory. The framework's initial root is "data/".
void ofSetDataPathRoot(const std::string& root);

// The path of a resource: the root followed by `name`, unless `name` begins
// with "/" or already begins with the root, in which case it is returned
// unchanged. `makeAbsolute` true prefixes the executable's folder as well.
std::string ofToDataPath(const std::string& name, bool makeAbsolute = false);

// The folder that holds the running executable, with a trailing "/" (on
// Windows too, "/" between its folders: "C:/Program Files/Tramontel/bin/").
std::string ofExecutableFolder();

// The program's arguments, argv[0] first, as UTF-8. On Windows they are
// read again from the wide-character command line, since `argv` holds them
// in the system's ANSI code page, where a name such as "José" may not fit.
std::vector<std::string> ofCommandLineArguments(int argc, char** argv);

// Whether `path` is absolute: it begins with "/" (on Windows also with "\"
// or a drive, "C:/").
bool ofIsAbsolutePath(const std::string& path);

// Makes the executable's folder the working directory. Returns false, with a
// console line, when that fails.
bool ofEnterExecutableFolder();
