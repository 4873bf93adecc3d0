// The two drivers of the tap revision flow: `eco glt_activate` (for the
// design loaded here) and `eco add_glt` (from outside any design, every step
// in a child process). Both create the tap revision, compile it in child
// processes, check that its partition database was written and import it.
#pragma once

#include <string>
#include <vector>

// What `eco add_glt` reads from its words.
struct GLT_ADD_WORDS {
  std::string project;
  std::string revision;
  std::string tap_file;
  std::string tap_base;
  bool automatic = false;
};

// Classifies the words of add_glt (stopping at the first empty one): a word
// "GLT_AUTO" switches automatic mode on; "<x>.glt" is the tap file, "<x>.zpf"
// the project, "<x>.zsf" the revision (endings in any letter case); a bare
// name is the project when no project is known yet and "<name>.zpf" exists
// in `folder`, then the revision when a project is known and "<name>.zsf"
// exists. False with `why` for a word that gives no valid project or
// revision name or a tap file outside the folder.
bool glt_classify_add_words(const std::vector<std::string>& words, const std::string& folder, GLT_ADD_WORDS* out,
                            std::string* why);

// Whether a tap file name stays inside the project folder (relative, not
// leaving it through ".."); false with `why` when not.
bool glt_tap_file_inside_folder(const std::string& tap_file, std::string* why);

// The tap revision name of a tap file (the file name without ".glt"); false
// with `why` when that is no revision name or the file lies outside the
// project folder.
bool glt_check_tap_file_names(const std::string& tap_file, const std::string& revision, std::string* why);

// `eco add_glt`: false, the reason posted, when a step fails.
bool handle_add_glt(const std::vector<std::string>& words);

// Writes the clock back annotation of the loaded design into `file` (inside
// the project folder): a `set_location_assignment X<x>_Y<y>_N<n> -to <name>`
// line for the driver of every global input and the clock buffers, input
// buffers and pads that feed it, names quoted as Tcl list elements. False
// with `why` when no design is loaded or the file cannot be written.
bool glt_write_clock_back_annotation(const std::string& file, std::string* why);
