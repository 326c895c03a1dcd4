// Many inputs in one run (-o DIR): each converted into the folder under its own name, as a run of
// its own, the run going on past a failed one.
#pragma once

#include <string>
#include <vector>

#include "driver/run.h"

namespace talvinor {

// The name an input is written under in folder: its last name, ".GIF" appended when that holds no
// dot. Empty when the input names no file of its own ("pictures/", "..").
std::string output_in_folder(const std::string& folder, const std::string& input);

// Converts each of names (completed as inputs are) into folder, with every other field of each.
// Refused before anything is written, with one line on standard error and status 1: a name "-",
// a folder that is not one, a name that gives no file name, two inputs with one output name, and
// an output that names an input. Otherwise each input is converted as convert() does, with its own
// console lines, and the status is 0 when every one converted; when some failed, a last line on
// standard error counts them and the status is 1.
int convert_batch(const RunOptions& each, const std::string& folder,
                  const std::vector<std::string>& names);

}  // namespace talvinor
