// Whether a file name given by a user stays inside a folder.
#pragma once

#include <string>

// Whether `name` stays inside `folder` (empty: the working folder): a
// relative path that does not climb out of it ("a/../b" does not, "../b",
// "/b" and "" do), also once every symbolic link on the way is resolved (a
// link in the folder that leads out of it, to a folder, a file or a file
// not written yet, does). plek_name_stays_in_folder(name) is this with the
// working folder.
bool plek_name_stays_in_folder(const std::string& name, const std::string& folder);
