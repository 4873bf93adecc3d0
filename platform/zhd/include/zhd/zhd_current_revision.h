// The project file's current revision (the one `project_open` opens by
// default), set without opening it: the host command set_current_revision,
// and the tap revision flow, whose child script makes its own revision
// current, setting the user's back.
#pragma once

#include <string>

#include "zhd/zhd_project.h"

// The project file's current revision becomes `revision`, a revision it
// lists. The file is read again first (another process may have added
// revisions or changed the current one); the open revision stays.
ZHD_STATUS zhd_set_project_file_current(const std::string& project_file, const std::string& revision);
// The same for the open project (set_current_revision <rev>).
ZHD_STATUS zhd_set_current_revision(const std::string& revision);
