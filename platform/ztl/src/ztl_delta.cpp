/*
 * Describes a new file as steps that copy ranges of a base file or insert new bytes, and rebuilds
 * the file from those steps. The base is indexed as pieces and as chunks whose borders depend on
 * content, so equal data is found even after it has moved. ztl_make_delta looks up the target's
 * pieces and chunks in that index by hash and size, without needing the base's bytes;
 * ztl_apply_delta does need them. Indexes and deltas can be serialized, so the reading and writing
 * functions must keep the same field order. A change to the hash, the gear table or the cut rules
 * stops new data from matching stored indexes.
 */
#include "ztl/ztl_delta.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "ztl/ztl_serial.h"

namespace {

// ------------------------------------------------------------------ hashing

uint64_t read64(const unsigned char* p)
{
  // The copy allows unaligned input. Bytes are taken in the machine's own order, so hash values
  // depend on it.
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Returns 64 bits so that callers can shift the value up by 32 without losing it.
uint64_t read32(const unsigned char* p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The high and low halves of the 128-bit product, folded.
uint64_t mix(uint64_t a, uint64_t b)
{
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return uint64_t(r) ^ uint64_t(r >> 64);
}

constexpr uint64_t K0 = 0xa0761d6478bd642full;
constexpr uint64_t K1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t K2 = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t K3 = 0x589965cc75374cc3ull;

// ---------------------------------------------------------------- chunking

// Cut points: where chosen bits of a rolling hash over the last 48 bytes
// are all zero, at least kMinChunk bytes after the last cut and at most
// kMaxChunk after it. Before kNormalChunk more bits must be zero than after
// it (normalised chunking), so that chunks stay near that size even in
// regular content (runs of similar records) where few positions hash
// differently from the ones a record earlier.
constexpr size_t kMinChunk = 1024;
constexpr size_t kNormalChunk = 4096;
constexpr size_t kMaxChunk = 16384;
// A random position passes this mask about once in 8192 bytes and the easy one about once in 512.
// The highest bit in either mask is bit 46, so older bytes have been shifted past it and no longer
// affect the cut.
constexpr uint64_t kHardMask = 0x552aa9500000ull;  // 13 bits
constexpr uint64_t kEasyMask = 0x492491200000ull;  // 9 bits

constexpr uint64_t splitmix(uint64_t& state)
{
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

constexpr std::array<uint64_t, 256> make_gear()
{
  std::array<uint64_t, 256> g{};
  uint64_t state = 0x5a6f7276616e74ull;
  for (uint64_t& v : g) v = splitmix(state);
  return g;
}
// Built at compile time from a fixed seed, so the same content is cut at the same places in each
// run.
constexpr std::array<uint64_t, 256> kGear = make_gear();

// The length of the chunk that starts at `p` (of `n` bytes left).
size_t next_cut(const unsigned char* p, size_t n)
{
  // A short rest becomes one chunk, so the last chunk of a piece may be smaller than the minimum.
  if (n <= kMinChunk) return n;
  const size_t end = n < kMaxChunk ? n : kMaxChunk;
  // The hash at a byte depends on the 64 bytes before it only; it starts
  // that far before the first allowed cut.
  uint64_t h = 0;
  for (size_t i = kMinChunk - 64; i < end; ++i) {
    h = (h << 1) + kGear[p[i]];
    // The byte at i belongs to the chunk that ends here, so the shortest chunk cut by hash has
    // 1025 bytes.
    if (i >= kMinChunk && (h & (i < kNormalChunk ? kHardMask : kEasyMask)) == 0) return i + 1;
  }
  return end;
}

// Calls f(offset in piece, size) for the chunks of a piece.
template <class F>
void for_each_chunk(std::string_view piece, F&& f)
{
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  // The chunks cover the piece in order and without gaps. next_cut returns at least 1 for a
  // nonempty rest, so the loop ends; an empty piece makes no call.
  for (size_t at = 0; at < piece.size();) {
    const size_t n = next_cut(p + at, piece.size() - at);
    f(at, n);
    at += n;
  }
}

// Appends steps to a delta it does not own and joins neighbours where it can. A literal step
// stores only a length: its bytes start in `literals` where those of the previous literal step
// ended, so the two must grow together.
class DELTA_BUILDER {
public:
  DELTA_BUILDER(ZTL_DELTA* delta, uint64_t budget) : m_delta(delta), m_budget(budget) {}

  void copy(uint64_t base_offset, uint64_t length)
  {
    if (length == 0) return;
    if (!m_delta->ops.empty()) {
      ZTL_DELTA::OP& last = m_delta->ops.back();
      // Copies that follow on in the base become one step: 50 bytes at 100 and then 30 at 150 give
      // 80 at 100. A literal's offset is only a marker and must not enter this sum.
      if (last.base_offset != ZTL_DELTA::LITERAL && last.base_offset + last.length == base_offset) {
        last.length += length;
        return;
      }
    }
    m_delta->ops.push_back({base_offset, length});
  }
  // False once the literal bytes pass the budget.
  bool literal(std::string_view bytes)
  {
    if (bytes.empty()) return true;
    // Reaching the budget exactly is allowed. On false these bytes are not added, but earlier
    // steps stay in the delta.
    if (m_delta->literals.size() + bytes.size() > m_budget) return false;
    m_delta->literals.append(bytes);
    if (!m_delta->ops.empty() && m_delta->ops.back().base_offset == ZTL_DELTA::LITERAL)
      m_delta->ops.back().length += bytes.size();
    else
      m_delta->ops.push_back({ZTL_DELTA::LITERAL, bytes.size()});
    return true;
  }

private:
  ZTL_DELTA* m_delta;
  uint64_t m_budget;
};

}  // namespace

uint64_t ztl_hash64(const void* data, size_t size, uint64_t seed)
{
  const auto* p = static_cast<const unsigned char*>(data);
  seed ^= mix(seed ^ K0, K1);
  uint64_t a = 0, b = 0;
  if (size <= 16) {
    if (size >= 4) {
      // Four reads that may overlap cover all 4 to 16 bytes. For size 10 they start at 0, 4, 6 and
      // 2; for size 5 at 0, 0, 1 and 1.
      a = (read32(p) << 32) | read32(p + ((size >> 3) << 2));
      b = (read32(p + size - 4) << 32) | read32(p + size - 4 - ((size >> 3) << 2));
    } else if (size > 0) {
      // One to three bytes: first, middle and last, which may coincide. The size mixed in at the
      // end tells such inputs apart.
      a = (uint64_t(p[0]) << 16) | (uint64_t(p[size >> 1]) << 8) | p[size - 1];
    }
  } else {
    size_t i = size;
    // Three lanes take 48 bytes a round and are folded into the seed afterwards. The loop stops
    // with 1 to 48 bytes left, so the tail below has input.
    if (i > 48) {
      uint64_t s1 = seed, s2 = seed;
      do {
        seed = mix(read64(p) ^ K1, read64(p + 8) ^ seed);
        s1 = mix(read64(p + 16) ^ K2, read64(p + 24) ^ s1);
        s2 = mix(read64(p + 32) ^ K3, read64(p + 40) ^ s2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= s1 ^ s2;
    }
    while (i > 16) {
      seed = mix(read64(p) ^ K1, read64(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // The last 16 bytes of the input, partly hashed already when fewer are left. For size 20, p
    // stands at 16 with i = 4, so the reads start at 4 and 12. They stay inside the data because
    // size is above 16 here.
    a = read64(p + i - 16);
    b = read64(p + i - 8);
  }
  a ^= K1;
  b ^= seed;
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return mix(uint64_t(r) ^ K0 ^ size, uint64_t(r >> 64) ^ K1);
}

ZTL_CHUNK_INDEX ztl_chunk_index(const std::vector<std::string_view>& pieces)
{
  ZTL_CHUNK_INDEX index;
  for (std::string_view piece : pieces) {
    index.pieces.push_back({index.file_size, ztl_hash64(piece.data(), piece.size()), uint32_t(piece.size())});
    // A piece of up to kMinChunk bytes would give a single chunk equal to itself, which the piece
    // entry already describes.
    if (piece.size() > kMinChunk)
      for_each_chunk(piece, [&](size_t at, size_t n) {
        index.chunks.push_back({index.file_size + at, ztl_hash64(piece.data() + at, n), uint32_t(n)});
      });
    index.file_size += piece.size();
  }
  return index;
}

// Indexes the pieces from `first` up to `end` with hashes already computed. Offsets count from the
// start of this range, not of the file, so ranges can be indexed separately and joined in order
// with ztl_append_chunk_index. `hashes` runs parallel to `pieces`; at() throws if it is too short.
ZTL_CHUNK_INDEX ztl_chunk_index(const std::vector<std::string_view>& pieces, const std::vector<uint64_t>& hashes,
                                size_t first, size_t end)
{
  ZTL_CHUNK_INDEX index;
  for (size_t k = first; k < end && k < pieces.size(); ++k) {
    const std::string_view piece = pieces[k];
    index.pieces.push_back({index.file_size, hashes.at(k), uint32_t(piece.size())});
    if (piece.size() > kMinChunk)
      for_each_chunk(piece, [&](size_t at, size_t n) {
        index.chunks.push_back({index.file_size + at, ztl_hash64(piece.data() + at, n), uint32_t(n)});
      });
    index.file_size += piece.size();
  }
  return index;
}

void ztl_append_chunk_index(ZTL_CHUNK_INDEX* index, const ZTL_CHUNK_INDEX& next)
{
  // Taken before the size grows: with 1000 bytes indexed so far, an entry at 24 in `next` moves to
  // 1024.
  const uint64_t shift = index->file_size;
  for (ZTL_CHUNK c : next.pieces) {
    c.offset += shift;
    index->pieces.push_back(c);
  }
  for (ZTL_CHUNK c : next.chunks) {
    c.offset += shift;
    index->chunks.push_back(c);
  }
  index->file_size += next.file_size;
}

void ztl_write_chunk_index(ZTL_SERIAL_WRITER& w, const ZTL_CHUNK_INDEX& index)
{
  w.u64(index.file_size);
  for (const std::vector<ZTL_CHUNK>* list : {&index.pieces, &index.chunks}) {
    w.u64(list->size());
    // An entry takes 20 bytes: two 64-bit fields and one 32-bit field. The reader passes the same
    // figure to count().
    w.reserve(list->size() * 20);
    for (const ZTL_CHUNK& c : *list) {
      w.u64(c.offset);
      w.u64(c.hash);
      w.u32(c.size);
    }
  }
}

ZTL_CHUNK_INDEX ztl_read_chunk_index(ZTL_SERIAL_CURSOR& c)
{
  ZTL_CHUNK_INDEX index;
  index.file_size = c.u64();
  for (std::vector<ZTL_CHUNK>* list : {&index.pieces, &index.chunks}) {
    const uint64_t n = c.count(20);
    list->reserve(n);
    // Starts again for each list, since pieces and chunks describe the same bytes. Within a list
    // entries must ascend without overlap, though gaps are allowed: after 100 bytes at 0, offset
    // 80 is refused and 120 passes if it fits the file.
    uint64_t end = 0;
    for (uint64_t i = 0; i < n; ++i) {
      ZTL_CHUNK chunk;
      chunk.offset = c.u64();
      chunk.hash = c.u64();
      chunk.size = c.u32();
      // The offset is compared with the file size before the subtraction, which could otherwise
      // wrap.
      if (chunk.offset < end || chunk.offset > index.file_size || chunk.size > index.file_size - chunk.offset)
        c.fail(fmt::format("chunk {} ({} bytes at {}) lies outside the file of {} bytes or before the one ahead of it",
                           i, chunk.size, chunk.offset, index.file_size));
      end = chunk.offset + chunk.size;
      list->push_back(chunk);
    }
  }
  return index;
}

bool ztl_make_delta(const std::vector<std::string_view>& pieces, const ZTL_CHUNK_INDEX& index,
                    uint64_t max_literal_bytes, ZTL_DELTA* delta)
{
  std::vector<uint64_t> hashes;
  hashes.reserve(pieces.size());
  for (std::string_view piece : pieces) hashes.push_back(ztl_hash64(piece.data(), piece.size()));
  return ztl_make_delta(pieces, hashes, index, max_literal_bytes, delta);
}

bool ztl_make_delta(const std::vector<std::string_view>& pieces, const std::vector<uint64_t>& hashes,
                    const ZTL_CHUNK_INDEX& index, uint64_t max_literal_bytes, ZTL_DELTA* delta)
{
  // Each piece a run of its own.
  std::vector<size_t> runs(pieces.size());
  for (size_t k = 0; k < runs.size(); ++k) runs[k] = k;
  // The lookup tables are built anew for this call. A caller with many targets for one base can
  // build a ZTL_DELTA_BASE once and use the overload that takes it.
  return ztl_make_delta(pieces, hashes, runs, ZTL_DELTA_BASE(index), max_literal_bytes, delta);
}

ZTL_DELTA_BASE::ZTL_DELTA_BASE(const ZTL_CHUNK_INDEX& index) : m_file_size(index.file_size)
{
  // The first of equal hashes is kept.
  m_pieces.reserve(index.pieces.size());
  for (const ZTL_CHUNK& c : index.pieces) m_pieces.emplace(c.hash, c);
  m_chunks.reserve(index.chunks.size());
  for (const ZTL_CHUNK& c : index.chunks) m_chunks.emplace(c.hash, c);
}

void ZTL_DELTA_BASE::add_piece(const ZTL_CHUNK& piece)
{
  // A piece outside the base is dropped without a report, since a copy from it could not be
  // applied. Testing the offset first keeps the subtraction from wrapping.
  if (piece.offset > m_file_size || piece.size > m_file_size - piece.offset) return;
  m_pieces.emplace(piece.hash, piece);
}

// Each entry of `given_runs` is the index of a run's first piece, in ascending order; a run
// reaches to the next start. A run is handled piece by piece if the base holds one of its pieces,
// and otherwise as one joined string. On false the budget was passed: the delta is incomplete and
// must not be applied, and `found` is left empty.
bool ztl_make_delta(const std::vector<std::string_view>& pieces, const std::vector<uint64_t>& hashes,
                    const std::vector<size_t>& given_runs, const ZTL_DELTA_BASE& base, uint64_t max_literal_bytes,
                    ZTL_DELTA* delta, std::vector<ZTL_CHUNK>* found)
{
  // Every piece lies in a run.
  std::vector<size_t> from_start;
  // Starts of 3 and 7 become 0, 3 and 7; with no starts given, all pieces form one run.
  if (given_runs.empty() || given_runs.front() != 0) {
    from_start = given_runs;
    from_start.insert(from_start.begin(), 0);
  }
  const std::vector<size_t>& runs = from_start.empty() ? given_runs : from_start;
  *delta = ZTL_DELTA{};
  if (found) found->clear();
  DELTA_BUILDER out(delta, max_literal_bytes);
  // Cuts `bytes` into chunks: each the base holds is copied, the others
  // carried; false once the literal bytes pass the budget.
  auto chunked = [&](std::string_view bytes) {
    bool within = true;
    for_each_chunk(bytes, [&](size_t at, size_t n) {
      // for_each_chunk can't be stopped early, so the remaining chunks are passed over without
      // hashing.
      if (!within) return;
      if (const ZTL_CHUNK* same = base.find_chunk(ztl_hash64(bytes.data() + at, n), n))
        out.copy(same->offset, same->size);
      else
        within = out.literal(bytes.substr(at, n));
    });
    return within;
  };
  std::vector<uint8_t> held(pieces.size(), 0);  // copied whole
  std::string joined;
  for (size_t r = 0; r < runs.size(); ++r) {
    const size_t first = std::min(runs[r], pieces.size());
    // Starts past the last piece are clamped to the piece count, and a repeated start gives an
    // empty run. The outer max keeps end - first from wrapping.
    const size_t end = std::max(first, r + 1 < runs.size() ? std::min(runs[r + 1], pieces.size()) : pieces.size());
    bool any = false;
    for (size_t k = first; k < end; ++k) {
      held[k] = base.find_piece(hashes.at(k), pieces[k].size()) != nullptr;
      any = any || held[k];
      delta->target_size += pieces[k].size();
    }
    // Held pieces are copied whole and only the others are cut into chunks. A run of one piece
    // also goes this way, as joining it would only copy its bytes.
    if (any || end - first == 1) {
      for (size_t k = first; k < end; ++k) {
        if (const ZTL_CHUNK* same = held[k] ? base.find_piece(hashes[k], pieces[k].size()) : nullptr)
          out.copy(same->offset, same->size);
        else if (!chunked(pieces[k]))
          return false;
      }
      continue;
    }
    // Joining lets chunks span piece borders, so a series of small pieces can match a longer
    // stretch of the base. The whole run is looked up first, because the base may hold it as a
    // single piece.
    joined.clear();
    for (size_t k = first; k < end; ++k) joined.append(pieces[k]);
    if (const ZTL_CHUNK* same = base.find_piece(ztl_hash64(joined.data(), joined.size()), joined.size()))
      out.copy(same->offset, same->size);
    else if (!chunked(joined))
      return false;
  }
  if (!found) return true;
  // The pieces not held whole that lie inside one copy step.
  size_t op = 0;
  // `op_start` and `at` are target offsets of the current step and piece. Both only grow, so one
  // pass over the steps serves all pieces.
  uint64_t op_start = 0, at = 0;
  for (size_t k = 0; k < pieces.size(); at += pieces[k].size(), ++k) {
    if (held[k] || pieces[k].empty()) continue;
    while (op < delta->ops.size() && op_start + delta->ops[op].length <= at) op_start += delta->ops[op++].length;
    if (op == delta->ops.size()) break;
    const ZTL_DELTA::OP& step = delta->ops[op];
    // Gives the place in the base: if a step copies from 2000 to target offset 100, a piece at 150
    // is found at 2050. Because the builder joins neighbouring copies, a piece spread over several
    // chunks can qualify too. The entries have the type that add_piece takes.
    if (step.base_offset != ZTL_DELTA::LITERAL && at + pieces[k].size() <= op_start + step.length)
      found->push_back({step.base_offset + (at - op_start), hashes[k], uint32_t(pieces[k].size())});
  }
  return true;
}

void ztl_write_delta(ZTL_SERIAL_WRITER& w, const ZTL_DELTA& delta)
{
  w.begin_section("DOPS");
  w.u64(delta.target_size);
  w.u64(delta.ops.size());
  w.reserve(delta.ops.size() * 16);
  for (const ZTL_DELTA::OP& op : delta.ops) {
    w.u64(op.base_offset);
    w.u64(op.length);
  }
  w.end_section();
  w.begin_section("DLIT");
  // No length is written with the bytes; the reader compares what the section holds with the sum
  // of the literal steps.
  w.raw(delta.literals.data(), delta.literals.size());
  w.end_section();
}

ZTL_DELTA ztl_read_delta(const ZTL_SERIAL_READER& r)
{
  ZTL_DELTA delta;
  ZTL_SERIAL_CURSOR ops = r.section("DOPS");
  ZTL_SERIAL_CURSOR literals = r.section("DLIT");
  delta.target_size = ops.u64();
  const uint64_t n = ops.count(16);
  delta.ops.reserve(n);
  uint64_t total = 0, literal = 0;
  for (uint64_t i = 0; i < n; ++i) {
    ZTL_DELTA::OP op;
    op.base_offset = ops.u64();
    op.length = ops.u64();
    // `total` stays within target_size as steps pass this test, so the subtraction does not wrap
    // and neither sum can overflow.
    if (op.length > delta.target_size - total)
      ops.fail(fmt::format("step {} reaches past the file's {} bytes", i, delta.target_size));
    total += op.length;
    if (op.base_offset == ZTL_DELTA::LITERAL) literal += op.length;
    delta.ops.push_back(op);
  }
  ops.expect_end();
  if (total != delta.target_size)
    ops.fail(fmt::format("the steps make {} bytes of a file of {}", total, delta.target_size));
  if (literal != literals.remaining())
    literals.fail(fmt::format("the steps take {} new bytes; the delta holds {}", literal, literals.remaining()));
  // The string is sized only after the count was compared with the bytes at hand.
  delta.literals.resize(literal);
  literals.raw(delta.literals.data(), literal);
  return delta;
}

// Runs the steps in order. Only sizes are checked, so `base` must hold the same bytes that were
// indexed for the delta, and it must not view *out, which is cleared first. On false `error` is
// set and `out` may hold part of the file.
bool ztl_apply_delta(const ZTL_DELTA& delta, std::string_view base, std::string* out, std::string* error)
{
  // Appended piece by piece into reserved room: no byte is written twice.
  out->clear();
  out->reserve(delta.target_size);
  uint64_t literal = 0;
  for (const ZTL_DELTA::OP& op : delta.ops) {
    // `out` never outgrows target_size, so the subtraction can't wrap; `literal` is kept within
    // the literal bytes in the same way.
    if (op.length > delta.target_size - out->size()) {
      *error = fmt::format("the delta makes more than the {} bytes it names", delta.target_size);
      return false;
    }
    if (op.base_offset == ZTL_DELTA::LITERAL) {
      if (op.length > delta.literals.size() - literal) {
        *error = "the delta takes more new bytes than it holds";
        return false;
      }
      out->append(delta.literals, literal, op.length);
      literal += op.length;
    } else {
      // The base's size is known only here, so copy ranges are checked now and not when the delta
      // is read. The offset comes first to keep the subtraction in range.
      if (op.base_offset > base.size() || op.length > base.size() - op.base_offset) {
        *error = fmt::format("the delta copies {} bytes at {} from a base of {} bytes", op.length, op.base_offset,
                             base.size());
        return false;
      }
      out->append(base.substr(op.base_offset, op.length));
    }
  }
  // Catches steps that add up to too little; too much was refused inside the loop.
  if (out->size() != delta.target_size) {
    *error = fmt::format("the delta makes {} of the {} bytes it names", out->size(), delta.target_size);
    return false;
  }
  return true;
}
