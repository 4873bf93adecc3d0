// IO atoms: the pad behind an IO buffer and the user's pin name of a pad.
#pragma once

#include <string>

class NLX_ATOM_NODE;

class CUT_ATOM_IO {
public:
  // The pad of an IO buffer: for an input buffer the pad that drives its pad
  // input (IBUF_PAD), for an output buffer the first pad its output drives
  // (PAD_FROM_OBUF). Null for other nodes and for a buffer without a pad.
  // The flag is accepted and ignored.
  static NLX_ATOM_NODE* get_pad_from_buffer(const NLX_ATOM_NODE* buffer, bool);
  // The pin name a user knows a pad by: the pad's hierarchical name
  // (format 0); "" for null or an unnamed node.
  static std::string get_user_pin_name(const NLX_ATOM_NODE* pad);
  // The input pad a top-level input port drives (its PAD_FROM_PORT input);
  // null for other nodes and for a port that drives no pad.
  static NLX_ATOM_NODE* get_input_pad_from_bp(const NLX_ATOM_NODE* port);
  // The input buffer a pad drives (its IBUF_PAD input); null for other
  // nodes and for a pad that drives no input buffer.
  static NLX_ATOM_NODE* get_input_buffer(const NLX_ATOM_NODE* pad);
};
