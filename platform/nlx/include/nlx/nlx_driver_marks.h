// Inputs whose driver was deleted.
//
// Deleting a node (or a boundary port, which carries a net through the
// hierarchy) leaves the inputs it drove without a source, as an optional
// input that was never connected is. The edit engine marks such an input
// (bit 7 of its flag byte) when it deletes the driver, and clears the mark
// when the input is connected again, tied to a constant or disconnected on
// purpose. The flag byte is saved with the snapshot, so the mark outlives a
// commit and a load (snapshots written before it have it clear); being a
// term field, it is undone with the edit that set it. The deleted driver's
// name is kept beside it (the term trait "deleted_driver") for the reports.
#pragma once

#include <string>

class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

bool nlx_is_driver_deleted(const NLX_ATOM_ITERM* iterm);
void nlx_set_driver_deleted(NLX_ATOM_ITERM* iterm, bool on);
// Marks `iterm` as one whose driver `driver` is being deleted, keeping the
// driver's name.
void nlx_mark_driver_deleted(NLX_ATOM_ITERM* iterm, const NLX_ATOM_OTERM* driver);
// Whether the input, followed through the hierarchy, has no driver because
// its driver was deleted; an input left unconnected on purpose has not.
bool nlx_lost_its_driver(const NLX_ATOM_ITERM* iterm);
// The deleted driver of a marked input as "<node> port <port>"; "" when it
// is not known.
std::string nlx_deleted_driver_name(const NLX_ATOM_ITERM* iterm);
