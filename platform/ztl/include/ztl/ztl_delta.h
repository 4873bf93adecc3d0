// Byte deltas: a file said as pieces of an earlier file (its base) and new
// bytes, so that a file which differs from its base in a few places is
// written in proportion to those places.
//
// The base is described by its chunk index: the file is taken as a run of
// pieces (the sections of a serialised image, say), each piece cut into
// chunks at points its content chooses (a rolling hash over the last 64
// bytes), so that bytes inserted or removed in one place move no chunk
// boundary elsewhere. Each piece and each chunk is known by its size and a
// 64-bit hash. A delta of a new file then copies every piece or chunk the
// base holds by that size and hash and carries the rest as literal bytes.
//
// A delta is only as good as the base it is applied to: the applier checks
// that every copy lies inside the base, and the caller checks the result
// against the new file's own size and checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

class ZTL_SERIAL_WRITER;
class ZTL_SERIAL_CURSOR;

// A 64-bit hash of a byte sequence (not a cryptographic one).
uint64_t ztl_hash64(const void* data, size_t size, uint64_t seed = 0);

struct ZTL_CHUNK {
  uint64_t offset = 0;  // in the file
  uint64_t hash = 0;
  uint32_t size = 0;
  bool operator==(const ZTL_CHUNK&) const = default;
};

struct ZTL_CHUNK_INDEX {
  uint64_t file_size = 0;
  std::vector<ZTL_CHUNK> pieces;  // each piece whole, in file order
  std::vector<ZTL_CHUNK> chunks;  // the chunks of every piece, in file order
  bool operator==(const ZTL_CHUNK_INDEX&) const = default;
};

// The index of a file made of `pieces` in this order (their sizes add up to
// the file's). A piece too short to be cut is indexed whole only.
ZTL_CHUNK_INDEX ztl_chunk_index(const std::vector<std::string_view>& pieces);
// The index of the pieces [first, end) of such a file taken as a file of
// their own (offsets from the first one's start), each piece's hash given
// (`hashes`: ztl_hash64 of every piece's bytes): a file's index is the
// indexes of runs of its pieces joined in order (ztl_append_chunk_index), so
// that the runs can be indexed side by side.
ZTL_CHUNK_INDEX ztl_chunk_index(const std::vector<std::string_view>& pieces, const std::vector<uint64_t>& hashes,
                                size_t first, size_t end);
// Appends `next`, the index of the pieces that follow those `index` holds.
void ztl_append_chunk_index(ZTL_CHUNK_INDEX* index, const ZTL_CHUNK_INDEX& next);
// In a serialised section: the index as written, read back with its bounds
// checked (a chunk outside the file, or pieces out of order, raise
// ZTL_SERIAL_ERROR).
void ztl_write_chunk_index(ZTL_SERIAL_WRITER& w, const ZTL_CHUNK_INDEX& index);
ZTL_CHUNK_INDEX ztl_read_chunk_index(ZTL_SERIAL_CURSOR& c);

struct ZTL_DELTA {
  // One step of the new file: `length` bytes from the base at `base_offset`,
  // or (base_offset == LITERAL) the next `length` bytes of `literals`.
  static constexpr uint64_t LITERAL = ~uint64_t(0);
  struct OP {
    uint64_t base_offset = 0;
    uint64_t length = 0;
  };
  uint64_t target_size = 0;
  std::vector<OP> ops;
  std::string literals;
};

// The delta of the file made of `pieces` against the base `index`
// describes. False (and `delta` unspecified) when its literal bytes would
// pass `max_literal_bytes`: the work stops there.
bool ztl_make_delta(const std::vector<std::string_view>& pieces, const ZTL_CHUNK_INDEX& index,
                    uint64_t max_literal_bytes, ZTL_DELTA* delta);
// The same with the hash of each piece (ztl_hash64 of its bytes) given: a
// piece the base holds whole is then not read at all, so that a file kept
// as pieces with their hashes costs what its pieces the base lacks cost.
bool ztl_make_delta(const std::vector<std::string_view>& pieces, const std::vector<uint64_t>& hashes,
                    const ZTL_CHUNK_INDEX& index, uint64_t max_literal_bytes, ZTL_DELTA* delta);
// The index of a base made ready for deltas against it: its pieces and
// chunks found by hash, worked out once for as many deltas as are made
// against that base. Pieces of other files found at places of the base can
// be added, so that later files made of the same pieces copy them whole.
class ZTL_DELTA_BASE {
public:
  explicit ZTL_DELTA_BASE(const ZTL_CHUNK_INDEX& index);
  uint64_t file_size() const { return m_file_size; }
  // A piece or chunk of the base of that hash and size; null when none.
  const ZTL_CHUNK* find_piece(uint64_t hash, uint64_t size) const { return find(m_pieces, hash, size); }
  const ZTL_CHUNK* find_chunk(uint64_t hash, uint64_t size) const { return find(m_chunks, hash, size); }
  // `piece` names bytes of the base (within it) whose hash and size it
  // gives: later deltas copy pieces of that hash and size from there.
  void add_piece(const ZTL_CHUNK& piece);

private:
  using MAP = boost::unordered_flat_map<uint64_t, ZTL_CHUNK>;
  static const ZTL_CHUNK* find(const MAP& map, uint64_t hash, uint64_t size)
  {
    const auto it = map.find(hash);
    return it != map.end() && it->second.size == size ? &it->second : nullptr;
  }
  uint64_t m_file_size = 0;
  MAP m_pieces, m_chunks;
};

// The delta of the file made of `pieces` (with their hashes) against
// `base`, the pieces taken in runs: `runs` holds the first piece of each
// run, in order (the first is 0). A piece the base holds whole is copied.
// In a run of which the base holds some piece whole, each other piece is
// cut into chunks on its own (the base was cut at those pieces); in a run
// of which it holds none, the run's bytes are taken as one piece, as a base
// written in those runs was cut, so that a file kept in smaller pieces
// than its base still finds the base's chunks. `found` (when given)
// receives the pieces the base does not hold whole that the delta copies
// from one place of it, to be added to the base (add_piece). False (and
// `delta` unspecified) when the literal bytes would pass
// `max_literal_bytes`.
bool ztl_make_delta(const std::vector<std::string_view>& pieces, const std::vector<uint64_t>& hashes,
                    const std::vector<size_t>& runs, const ZTL_DELTA_BASE& base, uint64_t max_literal_bytes,
                    ZTL_DELTA* delta, std::vector<ZTL_CHUNK>* found = nullptr);
// In a serialised image: sections "DOPS" (target size, steps) and "DLIT"
// (the literal bytes).
void ztl_write_delta(ZTL_SERIAL_WRITER& w, const ZTL_DELTA& delta);
// Reads what ztl_write_delta wrote from a checked image; raises
// ZTL_SERIAL_ERROR when the steps do not add up to the target size or use
// more literal bytes than there are.
class ZTL_SERIAL_READER;
ZTL_DELTA ztl_read_delta(const ZTL_SERIAL_READER& r);
// The new file: false with the reason when a step reaches past the base.
bool ztl_apply_delta(const ZTL_DELTA& delta, std::string_view base, std::string* out, std::string* error);
