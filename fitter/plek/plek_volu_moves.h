// Moving a LAB register into VOLU registers (pipeline registers of the
// routing fabric), for callers outside the VOLU words.
#pragma once

class PLEK_ECO_LUR;
class NLX_ATOM_NODE;

// Forward: the register's function moves to VOLU registers on its fan-out;
// backward: to VOLU registers on its inputs. Either way the register stays,
// marked as a bypass register. Placement of the new registers is left to
// legalisation. False (with a debug line saying why) when the register
// cannot be converted; edits made before the refusal are the caller's to
// undo.
bool plek_move_register_to_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, bool forward);
