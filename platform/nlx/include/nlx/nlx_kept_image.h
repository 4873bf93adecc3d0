// A design image kept in pieces: runs of atoms (their netlist entries,
// placement and connections), of routing records and of the routing's
// tables, each piece with its CRC-32 and hash. After a change only the
// pieces the change touched are serialised again, so that writing a design
// once more costs what the change touched, not what the design holds. The
// pieces put together are the very bytes nlx_design_to_image gives.
//
// What changed is told from outside (the writers' listeners hear it: the
// edit engine's change scope), by the names' change stamps (their
// namespaces keep them per run of ids) and by the trait table (the image
// listens to it); what none of these tells is either written whole every
// time (the assignments, the interface descriptions, the block and
// row-clock settings, the netlist's own fields) or noticed (another list of
// atoms or namespaces, a routing rewritten unheard), and then the image
// cannot be brought in step: it is made anew.
//
// Kept for designs without blocks (image schema 1); a design with blocks
// has its image made whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nlx/nlx_types.h"
#include "ztl/ztl_serial.h"

class NLX_DESIGN;

// What was written in a design since its image was last brought in step.
struct NLX_IMAGE_CHANGES {
  // Atoms whose fields, terms, parameters, connections (either end) or
  // membership changed.
  std::vector<NLX_ATOM_ID> atoms;
  // Routing records written, with their split bits, flags, twins or dorlets.
  std::vector<int32_t> records;
  // Entries of the routing's port table written or appended.
  std::vector<int32_t> ports;
  // Whether the lists name every write (an atom or term that left the
  // design may leave records naming it that only a walk finds: false then).
  bool complete = false;
};

class NLX_DESIGN_IMAGE {
public:
  // The image of `design` (which must have no blocks: nlx_design_image_schema
  // 1), every piece serialised.
  explicit NLX_DESIGN_IMAGE(const NLX_DESIGN& design);
  ~NLX_DESIGN_IMAGE();
  NLX_DESIGN_IMAGE(const NLX_DESIGN_IMAGE&) = delete;
  NLX_DESIGN_IMAGE& operator=(const NLX_DESIGN_IMAGE&) = delete;

  const NLX_DESIGN& design() const;
  // Brings the pieces in step with the design after `changes`, everything
  // written since the image was made or last brought in step: "" when done,
  // otherwise why it cannot be (the pieces are then of no use: make a new
  // image).
  std::string update(const NLX_IMAGE_CHANGES& changes);
  // The sections in order, each payload as its pieces (views into this
  // image, valid until the next update).
  std::vector<ZTL_SERIAL_PIECEWISE_SECTION> sections() const;
  // The image in one string, as nlx_design_to_image writes it.
  std::string flat() const;
  // "" when the pieces make the image nlx_design_to_image writes of the
  // design now; otherwise the first section where they differ. Serialises
  // the whole design: for tests and the check of ini
  // zhd_snapshot_check_pieces.
  std::string compare_with_whole() const;

  // Pieces serialised by the build or the last update, and their bytes.
  size_t pieces_written() const;
  uint64_t bytes_written() const;
  size_t piece_count() const;

private:
  struct IMPL;
  std::unique_ptr<IMPL> m;
};
