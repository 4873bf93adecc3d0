// Which signals the embedded logic analyzer can tap.
#pragma once

class NLX_ATOM_OTERM;

// Whether a tap may observe a register output of the design at the
// snapshot with index `snapshot`: up to planned every output may; later an
// output whose name is marked tappable, or that keeps a live name and is not
// from an encrypted file.
bool register_output_tappable(const NLX_ATOM_OTERM* q, int snapshot);
