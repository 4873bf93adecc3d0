// Snapshot files: the three files of a stored state, design.meta, and the
// snapshot operations of one revision's database.
#include "zhd/zhd_snapshot_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cfg/cfg.h"
#include "fio/fio.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_design_records.h"
#include "nlx/nlx_kept_image.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_delta.h"
#include "ztl/ztl_hashing.h"
#include "ztl/ztl_serial.h"

namespace {

namespace fs = std::filesystem;

// Routing sections (nlx_is_routing_section: the one forest of a design
// without blocks, or the tables and each block's share) go to the .rt file,
// every other section of the design image to the .netlist file.
constexpr const char* k_role_netlist = "netlist";
constexpr const char* k_role_routing = "routing";

ZHD_STATUS fail(std::string text) { return ZHD_STATUS::fail(std::move(text)); }

std::string join(const std::string& dir, std::string_view name) { return FIO_PATH(FIO_PATH(dir), name).str(); }

// Reads a whole file in one piece. A large one (ini
// zhd_read_threads_least_bytes, 8 MB) is read in runs (ini
// zhd_read_run_bytes, 4 MB) side by side on the worker threads (at most 4),
// each run into its own place: the same bytes.
bool read_bytes(const std::string& path, std::string* bytes, std::string* error)
{
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    *error = fmt::format("cannot read '{}': it is a folder", path);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = fmt::format("cannot read '{}': {}", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0;
  if (ok) {
    const size_t size = size_t(st.st_size);
    bytes->resize(size);
    const size_t k_run = size_t(std::max(1, cfg_get_int_value("zhd_read_run_bytes", 4 << 20)));
    const size_t least = size_t(std::max(1, cfg_get_int_value("zhd_read_threads_least_bytes", 8 << 20)));
    const unsigned threads = size >= least ? std::min(gen_worker_thread_count(), 4u) : 1u;
    std::atomic<bool> whole{true};
    char* data = bytes->data();
    gen_run_jobs((size + k_run - 1) / k_run,
                 [&](size_t run) {
                   size_t from = run * k_run;
                   const size_t to = std::min(size, from + k_run);
                   while (from < to && whole.load(std::memory_order_relaxed)) {
                     const ssize_t got = ::pread(fd, data + from, to - from, off_t(from));
                     if (got < 0 && errno == EINTR) continue;
                     if (got <= 0) {
                       whole = false;
                       return;
                     }
                     from += size_t(got);
                   }
                 },
                 threads);
    ok = whole.load();
  }
  ::close(fd);
  if (!ok) *error = fmt::format("cannot read '{}': read error", path);
  return ok;
}

// Files whose checksum this process worked out, known by their identity on
// disk, size and times of last change (a write changes the change time,
// which no tool sets back): the base a commit stores against is read again
// only when it may have changed since it was written or loaded.
struct FILE_STAMP {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FILE_STAMP&) const = default;
};

std::optional<FILE_STAMP> stamp_of(const std::string& path)
{
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FILE_STAMP{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

class KNOWN_CHECKSUMS {
public:
  static KNOWN_CHECKSUMS& get()
  {
    static KNOWN_CHECKSUMS known;
    return known;
  }
  void remember(const std::optional<FILE_STAMP>& stamp, uint32_t crc)
  {
    if (!stamp) return;
    std::lock_guard lock(m_mutex);
    if (m_known.size() >= 64) m_known.clear();
    m_known[{stamp->device, stamp->inode}] = {*stamp, crc};
  }
  std::optional<uint32_t> find(const FILE_STAMP& stamp) const
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_known.find({stamp.device, stamp.inode});
    if (it == m_known.end() || !(it->second.first == stamp)) return std::nullopt;
    return it->second.second;
  }

private:
  mutable std::mutex m_mutex;
  std::map<std::pair<dev_t, ino_t>, std::pair<FILE_STAMP, uint32_t>> m_known;
};

uint64_t atom_count(const NLX_DESIGN& design)
{
  uint64_t n = 0;
  for (const NLX_ATOM_NETLIST* nl : design.all_netlists()) n += nl->raw_nodes().size();
  return n;
}

// Snapshot files are serialised images (ztl_serial.h) whose sections are the
// design image's own sections, moved as they are, with their lengths and
// checksums: splitting and joining copies no payload and checks nothing twice.

// ------------------------------------------------------------ .zdb record

struct COMPANION {
  std::string role;  // "netlist" or "routing"
  std::string file;
  uint64_t size = 0;
  uint32_t crc = 0;
  std::vector<std::string> tags;
};

// What a snapshot stored as changes against an earlier iteration says of
// that base and of its own delta files: the base's .zdb file by size and
// checksum, and per companion (in the companions' order) the delta file and
// the base file it applies to.
struct DELTA_PART {
  std::string role;
  std::string file;  // the delta file in this folder
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string base_file;  // the companion of the base it applies to
  uint64_t base_size = 0;
  uint32_t base_crc = 0;
};

struct BASE_REF {
  int iteration = 0;  // a sibling iteration folder of the same snapshot
  uint64_t record_size = 0;
  uint32_t record_crc = 0;
  std::vector<DELTA_PART> parts;
};

struct STATE_RECORD {
  ZHD_STATE_FILE_INFO info;
  std::string design_kind;
  uint32_t design_schema = 0;
  std::vector<COMPANION> companions;
  // A whole state that later snapshots may be stored against: the chunk
  // index of each companion, in the companions' order.
  std::vector<ZTL_CHUNK_INDEX> index;
  // A state stored as changes against a whole one.
  std::optional<BASE_REF> base;
};

std::string state_record_image(const STATE_RECORD& rec)
{
  // A record that names a base is one that earlier programs cannot read.
  ZTL_SERIAL_WRITER w(ZHD_STATE_KIND, rec.base ? ZHD_STATE_RECORD_SCHEMA : ZHD_SNAPSHOT_SCHEMA);
  w.begin_section("SNAP");
  w.str(rec.info.partition);
  w.str(rec.info.location.vendor);
  w.str(rec.info.location.library);
  w.str(rec.info.location.name);
  w.str(rec.info.location.version);
  w.str(rec.info.snapshot.to_string());
  w.i32(rec.info.snapshot.value());
  w.i32(rec.info.iteration);
  w.u64(rec.info.atoms);
  w.u64(rec.info.routing_records);
  w.str(rec.design_kind);
  w.u32(rec.design_schema);
  w.u32(uint32_t(rec.companions.size()));
  for (const COMPANION& c : rec.companions) {
    w.str(c.role);
    w.str(c.file);
    w.u64(c.size);
    w.u32(c.crc);
    w.u64(c.tags.size());
    for (const std::string& t : c.tags) w.raw(t.data(), 4);
  }
  w.end_section();
  if (!rec.index.empty()) {
    w.begin_section("CHNK");
    w.u32(uint32_t(rec.index.size()));
    for (const ZTL_CHUNK_INDEX& index : rec.index) ztl_write_chunk_index(w, index);
    w.end_section();
  }
  if (rec.base) {
    w.begin_section("BASE");
    w.i32(rec.base->iteration);
    w.u64(rec.base->record_size);
    w.u32(rec.base->record_crc);
    w.u32(uint32_t(rec.base->parts.size()));
    for (const DELTA_PART& p : rec.base->parts) {
      w.str(p.role);
      w.str(p.file);
      w.u64(p.size);
      w.u32(p.crc);
      w.str(p.base_file);
      w.u64(p.base_size);
      w.u32(p.base_crc);
    }
    w.end_section();
  }
  return w.finish();
}

bool is_plain_file_name(const std::string& name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Reads and checks a .zdb file; throws ZTL_SERIAL_ERROR. `image` (when
// given) receives the file's bytes.
STATE_RECORD read_state_record(const std::string& path, std::string* bytes = nullptr)
{
  std::string image, error;
  if (!fio_read_file(path, &image, &error)) throw ZTL_SERIAL_ERROR(error);
  if (bytes) *bytes = image;
  ZTL_SERIAL_READER r(std::move(image), ZHD_STATE_KIND, ZHD_STATE_RECORD_SCHEMA, path);
  ZTL_SERIAL_CURSOR c = r.section("SNAP");
  STATE_RECORD rec;
  rec.info.partition = c.str();
  rec.info.location.vendor = c.str();
  rec.info.location.library = c.str();
  rec.info.location.name = c.str();
  rec.info.location.version = c.str();
  std::string name = c.str();
  int32_t value = c.i32();
  auto snapshot = ZHD_SNAPSHOT::try_parse(name);
  if (!snapshot || snapshot->value() != value || !zhd_is_storable_snapshot(*snapshot))
    c.fail(fmt::format("snapshot '{}' ({}) is not a stored snapshot", name, value));
  rec.info.snapshot = *snapshot;
  rec.info.iteration = c.i32();
  if (rec.info.iteration < 1) c.fail(fmt::format("bad iteration {}", rec.info.iteration));
  rec.info.atoms = c.u64();
  rec.info.routing_records = c.u64();
  rec.design_kind = c.str();
  rec.design_schema = c.u32();
  uint32_t count = c.u32();
  if (count == 0 || count > 16) c.fail(fmt::format("bad companion count {}", count));
  std::set<std::string> roles, tags;
  for (uint32_t i = 0; i < count; ++i) {
    COMPANION comp;
    comp.role = c.str();
    comp.file = c.str();
    comp.size = c.u64();
    comp.crc = c.u32();
    if (comp.role != k_role_netlist && comp.role != k_role_routing)
      c.fail(fmt::format("unknown companion kind '{}'", comp.role));
    if (!roles.insert(comp.role).second) c.fail(fmt::format("companion kind '{}' appears twice", comp.role));
    if (!is_plain_file_name(comp.file)) c.fail(fmt::format("bad companion file name '{}'", comp.file));
    uint64_t n = c.count(4);
    for (uint64_t k = 0; k < n; ++k) {
      std::string tag(4, '\0');
      c.raw(tag.data(), 4);
      if (!tags.insert(tag).second) c.fail(fmt::format("section '{}' is named twice", tag));
      comp.tags.push_back(std::move(tag));
    }
    rec.companions.push_back(std::move(comp));
  }
  c.expect_end();
  if (r.has_section("CHNK")) {
    ZTL_SERIAL_CURSOR x = r.section("CHNK");
    if (x.u32() != rec.companions.size()) x.fail("the chunk indexes do not match the companions");
    for (const COMPANION& comp : rec.companions) {
      rec.index.push_back(ztl_read_chunk_index(x));
      if (rec.index.back().file_size != comp.size)
        x.fail(fmt::format("the chunk index of '{}' is for {} bytes, the file has {}", comp.file,
                           rec.index.back().file_size, comp.size));
    }
    x.expect_end();
  }
  if (r.has_section("BASE")) {
    ZTL_SERIAL_CURSOR b = r.section("BASE");
    BASE_REF base;
    base.iteration = b.i32();
    if (base.iteration < 1 || base.iteration == rec.info.iteration)
      b.fail(fmt::format("bad base iteration {}", base.iteration));
    base.record_size = b.u64();
    base.record_crc = b.u32();
    if (b.u32() != rec.companions.size()) b.fail("the delta files do not match the companions");
    std::set<std::string> files;
    for (const COMPANION& comp : rec.companions) {
      DELTA_PART p;
      p.role = b.str();
      p.file = b.str();
      p.size = b.u64();
      p.crc = b.u32();
      p.base_file = b.str();
      p.base_size = b.u64();
      p.base_crc = b.u32();
      if (p.role != comp.role) b.fail(fmt::format("delta of kind '{}' where the companion is '{}'", p.role, comp.role));
      if (!is_plain_file_name(p.file) || !is_plain_file_name(p.base_file) || !files.insert(p.file).second)
        b.fail(fmt::format("bad delta file names '{}', '{}'", p.file, p.base_file));
      base.parts.push_back(std::move(p));
    }
    b.expect_end();
    rec.base = std::move(base);
  }
  return rec;
}

// The kind of content a companion file of a role holds.
const char* companion_kind(const std::string& role)
{
  return role == k_role_routing ? ZHD_ROUTING_KIND : ZHD_NETLIST_KIND;
}

// RAII: puts the atom-id counter back unless the load succeeded.
class ATOM_ID_GUARD {
public:
  ATOM_ID_GUARD() : m_saved(NLX_ATOM_NODE::get_next_id()) {}
  ~ATOM_ID_GUARD()
  {
    if (m_keep || NLX_ATOM_NODE::get_next_id() == m_saved) return;
    NLX_ATOM_ALLOW_ID_MANIPULATION allow;
    NLX_ATOM_NODE::reset_next_id(m_saved);
  }
  void keep() { m_keep = true; }

private:
  NLX_ATOM_ID m_saved;
  bool m_keep = false;
};

}  // namespace

// ================================================================ state files

namespace {

// A whole state with chunk indexes that this process read or wrote, its
// .zdb file's size and CRC-32, and its indexes made ready for deltas
// (worked out on first use, and grown by the pieces later files were found
// to share with it, so that those are copied whole from then on).
struct KNOWN_STATE {
  STATE_RECORD record;
  uint64_t size = 0;
  uint32_t crc = 0;
  std::mutex mutex;  // guards `bases`
  std::vector<std::unique_ptr<ZTL_DELTA_BASE>> bases;
};

// A whole stored state that a new one may be stored against: an iteration
// of the same snapshot, with the chunk index of each companion.
struct DELTA_BASE {
  int iteration = 0;
  std::shared_ptr<KNOWN_STATE> state;
};

// How a state is written: `index` adds the chunk indexes that let later
// snapshots be stored against it; with `base` it is stored as changes
// against that state when they make at most a quarter of its size, else
// whole (`as_delta` tells which). `written` (when given) receives the .zdb
// file's record and bytes.
struct WRITE_MODE {
  bool index = false;
  const DELTA_BASE* base = nullptr;
  bool* as_delta = nullptr;
  std::pair<STATE_RECORD, std::string>* written = nullptr;
  // The design's image kept in pieces, in step with it.
  const NLX_DESIGN_IMAGE* pieces = nullptr;
  // The image was brought in step by the changes of the edits since the
  // last store: the delta against the base is worked out first, and the
  // whole companions are written only when it does not pay (a commit of a
  // few changes writes in proportion to them).
  bool delta_first = false;
};

// The design images of fewer bytes are always written whole and not
// indexed: their write costs little.
uint64_t delta_min_bytes()
{
  return uint64_t(std::max(0, cfg_get_int_value("zhd_snapshot_delta_min_bytes", 256 * 1024)));
}

// A companion file as its pieces in order with their hashes, in runs: the
// file's header, each section (its header and payload), the end marker.
// Its size and CRC-32.
struct FILE_PIECES {
  std::vector<std::string_view> pieces;
  std::vector<uint64_t> hashes;  // one per piece
  std::vector<size_t> runs;      // the first piece of each run
  uint64_t size = 0;
  uint32_t crc = 0;
};

FILE_PIECES pieces_of(const ZTL_SERIAL_ASSEMBLY& file)
{
  FILE_PIECES out{{file.head}, {}, {}, file.size, file.crc};
  out.pieces.insert(out.pieces.end(), file.sections.begin(), file.sections.end());
  out.pieces.push_back(file.tail);
  for (std::string_view p : out.pieces) {
    out.runs.push_back(out.hashes.size());
    out.hashes.push_back(ztl_hash64(p.data(), p.size()));
  }
  return out;
}

FILE_PIECES pieces_of(const ZTL_SERIAL_PIECEWISE_FILE& file, const std::vector<ZTL_SERIAL_PIECEWISE_SECTION>& sections)
{
  FILE_PIECES out{{}, {}, {0}, file.size, file.crc};
  for (const ZTL_SERIAL_PIECE& p : file.pieces) {
    out.pieces.push_back(p.bytes);
    out.hashes.push_back(p.hash);
  }
  size_t at = 1;  // after the file's header
  for (const ZTL_SERIAL_PIECEWISE_SECTION& s : sections) {
    out.runs.push_back(at);
    at += 1 + s.payload.size();
  }
  out.runs.push_back(at);  // the end marker
  return out;
}

// The deltas of `files` against `base` (one per companion, in order); empty
// when the companions differ from the base's or the literal bytes would
// pass a quarter of the files' size. The pieces found in the base are
// added to it for the next delta.
std::vector<ZTL_DELTA> deltas_against(const DELTA_BASE& base, const std::vector<COMPANION>& companions,
                                      const std::vector<std::pair<std::string, FILE_PIECES>>& files)
{
  KNOWN_STATE& state = *base.state;
  const STATE_RECORD& b = state.record;
  if (b.companions.size() != companions.size() || b.index.size() != companions.size()) return {};
  for (size_t i = 0; i < companions.size(); ++i)
    if (b.companions[i].role != companions[i].role) return {};
  uint64_t total = 0;
  for (const COMPANION& c : companions) total += c.size;
  uint64_t budget = total / 4;
  std::lock_guard lock(state.mutex);
  if (state.bases.empty())
    for (const ZTL_CHUNK_INDEX& index : b.index) state.bases.push_back(std::make_unique<ZTL_DELTA_BASE>(index));
  std::vector<ZTL_DELTA> deltas(files.size());
  std::vector<ZTL_CHUNK> found;
  for (size_t i = 0; i < files.size(); ++i) {
    const FILE_PIECES& f = files[i].second;
    if (!ztl_make_delta(f.pieces, f.hashes, f.runs, *state.bases[i], budget, &deltas[i], &found)) return {};
    for (const ZTL_CHUNK& c : found) state.bases[i]->add_piece(c);
    budget -= deltas[i].literals.size();
  }
  return deltas;
}

ZHD_STATUS write_companions(const std::string& folder, STATE_RECORD rec,
                            const std::vector<std::pair<std::string, FILE_PIECES>>& files, uint64_t image_size,
                            const WRITE_MODE& mode);

// Writes the three files of a state from a design image of `schema` (or,
// stored as changes, the .zdb file and one delta file per companion).
ZHD_STATUS write_state_image(const std::string& folder, const std::string& image, uint32_t schema,
                             const ZHD_STATE_FILE_INFO& info, const WRITE_MODE& mode = {})
{
  STATE_RECORD rec;
  std::vector<ZTL_SERIAL_SECTION_VIEW> sections;
  try {
    sections = ztl_serial_sections(image);
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(fmt::format("the design image is malformed: {}", e.what()));
  }
  rec.design_kind = NLX_DESIGN_KIND;
  rec.design_schema = schema;
  rec.info = info;

  struct OUTPUT {
    const char* role;
    const char* file;
    bool routing;
  };
  const OUTPUT outputs[] = {{k_role_netlist, ZHD_NETLIST_FILE_NAME, false}, {k_role_routing, ZHD_ROUTING_FILE_NAME, true}};
  std::vector<std::pair<std::string, ZTL_SERIAL_ASSEMBLY>> files;  // (path, pieces)
  for (const OUTPUT& out : outputs) {
    COMPANION comp;
    comp.role = out.role;
    comp.file = out.file;
    std::vector<ZTL_SERIAL_SECTION_VIEW> mine;
    for (const ZTL_SERIAL_SECTION_VIEW& v : sections) {
      if (nlx_is_routing_section(v.tag) != out.routing) continue;
      mine.push_back(v);
      comp.tags.push_back(v.tag);
    }
    ZTL_SERIAL_ASSEMBLY file = ztl_serial_assemble(companion_kind(comp.role), ZHD_SNAPSHOT_SCHEMA, mine);
    comp.size = file.size;
    comp.crc = file.crc;
    rec.companions.push_back(std::move(comp));
    files.emplace_back(join(folder, out.file), std::move(file));
  }
  std::vector<std::pair<std::string, FILE_PIECES>> pieces;
  for (const auto& [path, file] : files) pieces.emplace_back(path, pieces_of(file));
  return write_companions(folder, std::move(rec), pieces, image.size(), mode);
}

// Writes the state of a design image kept in pieces, as write_state_image
// writes the same image in one piece.
ZHD_STATUS write_state_pieces(const std::string& folder, const NLX_DESIGN_IMAGE& image, const ZHD_STATE_FILE_INFO& info,
                              const WRITE_MODE& mode)
{
  STATE_RECORD rec;
  rec.design_kind = NLX_DESIGN_KIND;
  rec.design_schema = 1;
  rec.info = info;
  const std::vector<ZTL_SERIAL_PIECEWISE_SECTION> sections = image.sections();
  // The size of the image in one piece: its header, each section's header
  // and payload, its end marker.
  uint64_t image_size = 8 + 4 + 4 + std::string_view(NLX_DESIGN_KIND).size() + 4 + 4 + 4 + 12;
  std::vector<ZTL_SERIAL_PIECEWISE_FILE> files;
  std::vector<std::vector<ZTL_SERIAL_PIECEWISE_SECTION>> companion_sections;
  for (const bool routing : {false, true}) {
    COMPANION comp;
    comp.role = routing ? k_role_routing : k_role_netlist;
    comp.file = routing ? ZHD_ROUTING_FILE_NAME : ZHD_NETLIST_FILE_NAME;
    std::vector<ZTL_SERIAL_PIECEWISE_SECTION> mine;
    for (const ZTL_SERIAL_PIECEWISE_SECTION& s : sections) {
      if (nlx_is_routing_section(s.tag) != routing) continue;
      mine.push_back(s);
      comp.tags.push_back(s.tag);
      image_size += 16;
      if (s.summed)
        image_size += s.payload_length;
      else
        for (const ZTL_SERIAL_PIECE& p : s.payload) image_size += p.bytes.size();
    }
    files.push_back(ztl_serial_assemble_pieces(companion_kind(comp.role), ZHD_SNAPSHOT_SCHEMA, mine));
    companion_sections.push_back(std::move(mine));
    comp.size = files.back().size;
    comp.crc = files.back().crc;
    rec.companions.push_back(std::move(comp));
  }
  std::vector<std::pair<std::string, FILE_PIECES>> pieces;
  for (size_t i = 0; i < files.size(); ++i)
    pieces.emplace_back(join(folder, rec.companions[i].file), pieces_of(files[i], companion_sections[i]));
  return write_companions(folder, std::move(rec), pieces, image_size, mode);
}

// Runs the jobs side by side on the process's worker threads (the first
// jobs start first), or in order on this thread without `threads_pay`.
void run_side_by_side(const std::vector<std::function<void()>>& jobs, bool threads_pay)
{
  gen_run_jobs(
      jobs.size(), [&](size_t i) { jobs[i](); }, threads_pay ? gen_worker_thread_count() : 1);
}

// Bytes of a companion indexed by one job: runs of pieces of about this
// many bytes are cut into chunks side by side.
constexpr uint64_t k_index_run_bytes = uint64_t(2) << 20;

// The whole companions of a state written in its folder (each to a
// temporary, flushed and renamed) and their chunk indexes worked out, on the
// worker threads; beside them, when a base is given, the deltas against it
// (the first job, so that it starts at once). Once the deltas are found to
// pay, the writes and the indexes stop where they are: what was written of
// the companions is then for the caller to take away.
struct WHOLE_COMPANIONS {
  std::vector<std::unique_ptr<FIO_ATOMIC_FILE>> outputs;
  std::vector<std::string> errors;  // per companion, "" when written
  std::vector<uint8_t> committed;   // per companion: flushed and renamed
  std::vector<ZTL_CHUNK_INDEX> index;
  std::vector<ZTL_DELTA> deltas;

  // `threads_pay`: the companions are large enough to pay for threads.
  void make(const std::vector<COMPANION>& companions, const std::vector<std::pair<std::string, FILE_PIECES>>& files,
            bool indexed, const DELTA_BASE* base, bool threads_pay)
  {
    std::atomic<bool> deltas_pay{false};
    std::vector<std::function<void()>> jobs;
    if (base)
      jobs.emplace_back([&] {
        deltas = deltas_against(*base, companions, files);
        if (!deltas.empty()) deltas_pay = true;
      });
    outputs.resize(files.size());
    errors.resize(files.size());
    committed.assign(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i)
      jobs.emplace_back([&, i] {
        outputs[i] = std::make_unique<FIO_ATOMIC_FILE>(FIO_PATH(files[i].first));
        FIO_ATOMIC_FILE& out = *outputs[i];
        std::string error;
        bool ok = out.open(&error);
        for (size_t k = 0; ok && k < files[i].second.pieces.size() && !deltas_pay; ++k)
          ok = out.write(files[i].second.pieces[k], &error);
        if (ok && !deltas_pay) {
          ok = out.commit(&error);
          committed[i] = ok;
        }
        if (!ok) errors[i] = error.empty() ? fmt::format("cannot write '{}'", files[i].first) : error;
      });
    // The indexes of runs of pieces, per companion, joined in order after.
    std::vector<std::vector<ZTL_CHUNK_INDEX>> runs(indexed ? files.size() : 0);
    for (size_t i = 0; i < runs.size(); ++i) {
      const FILE_PIECES& f = files[i].second;
      std::vector<std::pair<size_t, size_t>> bounds;
      uint64_t bytes = 0;
      size_t first = 0;
      for (size_t k = 0; k < f.pieces.size(); ++k) {
        bytes += f.pieces[k].size();
        if (bytes >= k_index_run_bytes || k + 1 == f.pieces.size()) {
          bounds.emplace_back(first, k + 1);
          first = k + 1;
          bytes = 0;
        }
      }
      runs[i].resize(bounds.size());
      for (size_t r = 0; r < bounds.size(); ++r)
        jobs.emplace_back([&, i, r, b = bounds[r]] {
          if (!deltas_pay)
            runs[i][r] = ztl_chunk_index(files[i].second.pieces, files[i].second.hashes, b.first, b.second);
        });
    }
    run_side_by_side(jobs, threads_pay);
    if (deltas_pay) return;
    for (std::vector<ZTL_CHUNK_INDEX>& parts : runs) {
      index.emplace_back();
      for (const ZTL_CHUNK_INDEX& part : parts) ztl_append_chunk_index(&index.back(), part);
    }
  }
};

// Writes the companions of a state (or, stored as changes, their deltas),
// then its .zdb file. The whole companions are written, indexed and, when
// there is a base, the deltas against it worked out side by side: what is
// stored is what the deltas decide, as if they were worked out first.
ZHD_STATUS write_companions(const std::string& folder, STATE_RECORD rec,
                            const std::vector<std::pair<std::string, FILE_PIECES>>& files, uint64_t image_size,
                            const WRITE_MODE& mode)
{
  const bool large = image_size >= delta_min_bytes();
  WHOLE_COMPANIONS whole;
  if (mode.delta_first && mode.base && large) {
    whole.deltas = deltas_against(*mode.base, rec.companions, files);
    if (whole.deltas.empty()) whole.make(rec.companions, files, mode.index, nullptr, true);
  } else {
    whole.make(rec.companions, files, mode.index && large, mode.base && large ? mode.base : nullptr, large);
  }
  const std::vector<ZTL_DELTA>& deltas = whole.deltas;
  if (mode.as_delta) *mode.as_delta = !deltas.empty();
  std::string error;
  if (!deltas.empty()) {
    // Stored as changes: a delta file per companion, then the .zdb file
    // that names them and the base. The whole companions go.
    for (size_t i = 0; i < whole.outputs.size(); ++i) {
      std::error_code ec;
      if (whole.committed[i])
        fs::remove(files[i].first, ec);
      else if (whole.outputs[i])
        whole.outputs[i]->abandon();
    }
    BASE_REF ref;
    ref.iteration = mode.base->iteration;
    ref.record_size = mode.base->state->size;
    ref.record_crc = mode.base->state->crc;
    for (size_t i = 0; i < deltas.size(); ++i) {
      ZTL_SERIAL_WRITER w(ZHD_DELTA_KIND, ZHD_SNAPSHOT_SCHEMA);
      ztl_write_delta(w, deltas[i]);
      const std::string bytes = w.finish();
      const COMPANION& base = mode.base->state->record.companions[i];
      DELTA_PART part{rec.companions[i].role,
                      rec.companions[i].file + ZHD_DELTA_SUFFIX,
                      bytes.size(),
                      ZTL::crc32_bytes(bytes.data(), bytes.size()),
                      base.file,
                      base.size,
                      base.crc};
      if (!fio_write_file_atomically(join(folder, part.file), bytes, &error)) return fail(error);
      ref.parts.push_back(std::move(part));
    }
    rec.base = std::move(ref);
  } else {
    // The companions straight from the design image, then the .zdb file: a
    // folder with it names complete companions.
    for (size_t i = 0; i < files.size(); ++i)
      if (!whole.errors[i].empty() || !whole.committed[i])
        return fail(whole.errors[i].empty() ? fmt::format("'{}' was not written", files[i].first) : whole.errors[i]);
    for (const auto& [path, file] : files) KNOWN_CHECKSUMS::get().remember(stamp_of(path), file.crc);
    rec.index = std::move(whole.index);
  }
  std::string record_bytes = state_record_image(rec);
  if (!fio_write_file_atomically(join(folder, ZHD_STATE_FILE), record_bytes, &error)) return fail(error);
  if (mode.written) *mode.written = {std::move(rec), std::move(record_bytes)};
  return ZHD_STATUS::ok();
}

// Writes the three files of a state; the design has passed nlx_check_saveable.
ZHD_STATUS write_state_files(const std::string& folder, const NLX_DESIGN& design, ZHD_STATE_FILE_INFO info,
                             const WRITE_MODE& mode = {})
{
  info.atoms = atom_count(design);
  info.routing_records = uint64_t(design.routing().record_count());
  if (mode.pieces) return write_state_pieces(folder, *mode.pieces, info, mode);
  return write_state_image(folder, nlx_design_to_image(design), nlx_design_image_schema(design), info, mode);
}

// ---------------------------------------------------------- the kept image

// The image of the loaded design kept in pieces from its last store, and
// the changes offered to bring it in step at the next one: the changes
// since the image of that generation.
struct KEPT_IMAGE {
  std::unique_ptr<NLX_DESIGN_IMAGE> image;
  uint64_t generation = 0;
  uint64_t last_generation = 0;
  // The kept image was made whole beside other work (zhd_join_kept_image_aside)
  // and not stored yet: its first store writes as one whose image was made
  // whole then.
  bool made_aside = false;
  std::optional<NLX_IMAGE_CHANGES> offered;
  uint64_t offered_for = 0;
  // The writes since the design was found saveable (zhd_offer_saveable_since).
  const NLX_DESIGN* saveable = nullptr;
  std::optional<NLX_IMAGE_CHANGES> saveable_since;
  // The image made on a thread of its own (zhd_start_kept_image_aside), what
  // its thread threw.
  std::thread aside;
  const NLX_DESIGN* aside_design = nullptr;
  std::unique_ptr<NLX_DESIGN_IMAGE> aside_image;
  std::exception_ptr aside_failed;

  static KEPT_IMAGE& get()
  {
    static KEPT_IMAGE kept;
    return kept;
  }
  void join_aside()
  {
    if (aside.joinable()) aside.join();
  }
  void forget()
  {
    join_aside();
    aside_design = nullptr;
    aside_image.reset();
    aside_failed = nullptr;
    image.reset();
    made_aside = false;
    offered.reset();
    generation = 0;
    saveable = nullptr;
    saveable_since.reset();
  }
};

// The loaded design's image in step with it: the kept one brought in step
// by the changes offered for it, else made anew. Null with the reason when
// ini zhd_snapshot_check_pieces is on and the pieces differ from the whole
// image (a write no change named: nothing is stored then).
const NLX_DESIGN_IMAGE* kept_image_of(const NLX_DESIGN& design, std::string* error, bool* in_step = nullptr)
{
  KEPT_IMAGE& k = KEPT_IMAGE::get();
  const std::optional<NLX_IMAGE_CHANGES> offered = std::move(k.offered);
  k.offered.reset();
  const bool follows = k.image && &k.image->design() == &design && offered && k.offered_for == k.generation;
  const bool brought = follows && k.image->update(*offered).empty();
  if (!brought) {
    k.image.reset();
    k.image = std::make_unique<NLX_DESIGN_IMAGE>(design);
  }
  // An image made aside and brought in step with what was written after it
  // is one made whole for this store: written as such (no deltas first).
  if (in_step) *in_step = brought && !k.made_aside;
  k.made_aside = false;
  k.generation = ++k.last_generation;
  if (follows && cfg_is_on("zhd_snapshot_check_pieces", false))
    if (const std::string diff = k.image->compare_with_whole(); !diff.empty()) {
      k.forget();
      *error = fmt::format(
          "internal error: the design image brought in step with the changes differs from the whole "
          "image ({}): a change was not heard; nothing was stored",
          diff);
      return nullptr;
    }
  return k.image.get();
}

// The changes offered to bring the kept image of `design` in step when they
// name every write since its last store (which found the design saveable):
// the saveability check of a store need look at what they touched alone.
const NLX_IMAGE_CHANGES* complete_changes_of(const NLX_DESIGN& design)
{
  const KEPT_IMAGE& k = KEPT_IMAGE::get();
  if (!k.image || &k.image->design() != &design || !k.offered || k.offered_for != k.generation || !k.offered->complete)
    return nullptr;
  return &*k.offered;
}

}  // namespace

ZHD_STATUS zhd_write_state_image(const std::string& folder, const std::string& image, ZHD_STATE_FILE_INFO info)
{
  uint32_t schema = 0;
  try {
    ZTL_SERIAL_READER r(image, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "design image");
    schema = r.schema_version();
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(e.what());
  }
  return write_state_image(folder, image, schema, info);
}

ZHD_STATUS zhd_write_state_files(const std::string& folder, const NLX_DESIGN& design, ZHD_STATE_FILE_INFO info)
{
  if (std::string problem = nlx_check_saveable(design); !problem.empty())
    return fail(fmt::format("the design cannot be saved: {}", problem));
  return write_state_files(folder, design, std::move(info));
}

ZHD_STATUS zhd_read_state_info(const std::string& folder, ZHD_STATE_FILE_INFO* info)
{
  try {
    *info = read_state_record(join(folder, ZHD_STATE_FILE)).info;
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(e.what());
  }
  return ZHD_STATUS::ok();
}

namespace {

// The folder of the base of a state stored as changes (a sibling iteration
// folder), once its .zdb file is the one the state was stored against.
ZHD_STATUS check_delta_base(const std::string& folder, const STATE_RECORD& rec, std::string* base_folder)
{
  fs::path here(folder);
  if (!here.has_filename()) here = here.parent_path();
  *base_folder = (here.parent_path() / std::to_string(rec.base->iteration)).string();
  const std::string what = fmt::format("snapshot '{}' iteration {} ('{}') is stored as changes against iteration {}",
                                       rec.info.snapshot.to_string(), rec.info.iteration, folder, rec.base->iteration);
  const std::string base_zdb = join(*base_folder, ZHD_STATE_FILE);
  std::string bytes, error;
  if (!FIO_FILE_SYSTEM::is_directory(*base_folder) || !FIO_FILE_SYSTEM::exists(base_zdb))
    return fail(
        fmt::format("{}, whose state '{}' is missing: the snapshot cannot be loaded without it", what, base_zdb));
  if (!read_bytes(base_zdb, &bytes, &error)) return fail(fmt::format("{}: {}", what, error));
  if (bytes.size() != rec.base->record_size || ZTL::crc32_bytes(bytes.data(), bytes.size()) != rec.base->record_crc)
    return fail(
        fmt::format("{}, but '{}' is no longer the state it was stored against (it was changed or replaced): "
                    "the snapshot cannot be loaded",
                    what, base_zdb));
  return ZHD_STATUS::ok();
}

// A companion of a state stored as changes, made from the base's companion
// and the delta file `path`.
ZHD_STATUS rebuild_companion(const std::string& path, const std::string& base_folder, const std::string& zdb,
                             const DELTA_PART& part, std::string* bytes)
{
  const std::string base_path = join(base_folder, part.base_file);
  std::string base, delta_bytes, error;
  if (!FIO_FILE_SYSTEM::exists(base_path))
    return fail(
        fmt::format("'{}' is stored as changes against '{}', which is missing: the snapshot cannot be loaded "
                    "without it",
                    path, base_path));
  const std::optional<FILE_STAMP> stamp = stamp_of(base_path);
  if (!read_bytes(base_path, &base, &error)) return fail(error);
  auto holds = [](const std::string& content, uint64_t size, uint32_t crc) {
    return content.size() == size && ZTL::crc32_bytes(content.data(), content.size()) == crc;
  };
  if (!holds(base, part.base_size, part.base_crc))
    return fail(
        fmt::format("'{}' is stored as changes against '{}', which is no longer the file it was stored against "
                    "(it was changed or replaced): the snapshot cannot be loaded",
                    path, base_path));
  KNOWN_CHECKSUMS::get().remember(stamp, part.base_crc);
  if (!read_bytes(path, &delta_bytes, &error)) return fail(error);
  if (!holds(delta_bytes, part.size, part.crc))
    return fail(
        fmt::format("'{}' does not match the size and checksum '{}' holds for it: the file is damaged or "
                    "belongs to another snapshot",
                    path, zdb));
  ZTL_DELTA delta;
  try {
    delta = ztl_read_delta(ZTL_SERIAL_READER(std::move(delta_bytes), ZHD_DELTA_KIND, ZHD_SNAPSHOT_SCHEMA, path));
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(e.what());
  }
  if (!ztl_apply_delta(delta, base, bytes, &error)) return fail(fmt::format("'{}': {}", path, error));
  return ZHD_STATUS::ok();
}

}  // namespace

ZHD_STATUS zhd_read_state_files(const std::string& folder, std::unique_ptr<NLX_DESIGN>* design,
                                ZHD_STATE_FILE_INFO* info)
{
  design->reset();
  ATOM_ID_GUARD ids;
  try {
    std::string zdb = join(folder, ZHD_STATE_FILE);
    STATE_RECORD rec = read_state_record(zdb);
    if (rec.design_kind != NLX_DESIGN_KIND)
      return fail(fmt::format("'{}': the state holds '{}', not a design", zdb, rec.design_kind));
    if (rec.design_schema == 0 || rec.design_schema > NLX_DESIGN_SCHEMA)
      return fail(fmt::format("'{}': the design was written with schema version {}; this program reads 1 to {}", zdb,
                              rec.design_schema, NLX_DESIGN_SCHEMA));
    std::set<std::string> roles;
    for (const COMPANION& c : rec.companions) roles.insert(c.role);
    if (!roles.count(k_role_netlist) || !roles.count(k_role_routing))
      return fail(fmt::format("'{}': the state names no {} file", zdb, roles.count(k_role_netlist) ? "routing" : "netlist"));

    // Each companion is checked as a file of its own (its checksums read its
    // bytes once, giving its CRC too); their sections then make the design
    // image without being copied.
    // A state stored as changes: its base is checked before any of it is
    // used, and each companion is made again from the base's and the delta
    // file, then checked as a file of its own.
    std::string base_folder;
    if (rec.base)
      if (ZHD_STATUS s = check_delta_base(folder, rec, &base_folder); !s) return s;
    std::vector<ZTL_SERIAL_READER> parts;
    std::string netlist_path;
    for (size_t k = 0; k < rec.companions.size(); ++k) {
      const COMPANION& comp = rec.companions[k];
      std::string path = join(folder, rec.base ? rec.base->parts[k].file : comp.file);
      if (comp.role == k_role_netlist) netlist_path = path;
      std::string error, bytes;
      const std::optional<FILE_STAMP> stamp = rec.base ? std::nullopt : stamp_of(path);
      if (!rec.base && !read_bytes(path, &bytes, &error)) return fail(error);
      if (rec.base)
        if (ZHD_STATUS s = rebuild_companion(path, base_folder, zdb, rec.base->parts[k], &bytes); !s) return s;
      if (bytes.size() != comp.size)
        return fail(fmt::format("'{}' has {} bytes where '{}' expects {}: the file is truncated or belongs to "
                                "another snapshot",
                                path, bytes.size(), zdb, comp.size));
      auto mismatch = [&] {
        return fail(fmt::format("'{}' does not match the checksum '{}' holds for it: the file is damaged or belongs "
                                "to another snapshot",
                                path, zdb));
      };
      std::optional<ZTL_SERIAL_READER> part;
      try {
        part.emplace(std::move(bytes), companion_kind(comp.role), ZHD_SNAPSHOT_SCHEMA, path);
      } catch (const ZTL_SERIAL_ERROR&) {
        // Its size is right, so these are not the bytes that were written.
        return mismatch();
      }
      if (part->image_crc() != comp.crc) return mismatch();
      KNOWN_CHECKSUMS::get().remember(stamp, comp.crc);
      const std::vector<std::string>& tags = part->tags();
      if (tags.size() != comp.tags.size())
        return fail(fmt::format("'{}' holds {} sections; '{}' names {}", path, tags.size(), zdb, comp.tags.size()));
      for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i] != comp.tags[i])
          return fail(fmt::format("'{}' holds section '{}' where '{}' names '{}'", path, tags[i], zdb, comp.tags[i]));
      parts.push_back(std::move(*part));
    }
    NLX_LOAD_RESULT loaded = nlx_design_from_reader(
        ZTL_SERIAL_READER::join(std::move(parts), rec.design_kind, rec.design_schema, netlist_path));
    if (!loaded && !loaded.other_routing_graph.empty())
      return fail(fmt::format("snapshot '{}': '{}': {}", rec.info.snapshot.to_string(), join(folder, ZHD_ROUTING_FILE_NAME),
                              loaded.other_routing_graph));
    if (!loaded) return fail(loaded.error);
    uint64_t atoms = atom_count(*loaded.design);
    uint64_t records = uint64_t(loaded.design->routing().record_count());
    if (atoms != rec.info.atoms || records != rec.info.routing_records)
      return fail(fmt::format("'{}': the design holds {} atoms and {} routing records; '{}' says {} and {}",
                              netlist_path, atoms, records, zdb, rec.info.atoms, rec.info.routing_records));
    *design = std::move(loaded.design);
    *info = rec.info;
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("'{}': not enough memory to read the snapshot", folder));
  }
  ids.keep();
  return ZHD_STATUS::ok();
}

// ================================================================ design.meta

const ZHD_SNAPSHOT_ENTRY* ZHD_DATABASE_META::find(ZHD_SNAPSHOT s) const
{
  for (const ZHD_SNAPSHOT_ENTRY& e : snapshots)
    if (e.snapshot == s) return &e;
  return nullptr;
}

const std::vector<ZHD_PARTITION_RECORD>& ZHD_DATABASE_META::partitions_of(ZHD_SNAPSHOT s) const
{
  const ZHD_SNAPSHOT_ENTRY* e = find(s);
  return e && e->partitions ? *e->partitions : partitions;
}

namespace {

using JSON = nlohmann::json;

JSON location_json(const ZDB_VLNV& l) { return JSON::array({l.vendor, l.library, l.name, l.version}); }

JSON partitions_json(const std::vector<ZHD_PARTITION_RECORD>& partitions)
{
  JSON parts = JSON::array();
  for (const ZHD_PARTITION_RECORD& p : partitions) {
    JSON entry = {{"name", p.name},
                  {"instance", p.instance},
                  {"id", p.id},
                  {"location", location_json(p.location)},
                  {"parent", p.parent},
                  {"imported", p.imported},
                  {"rework", p.rework},
                  {"debug", p.debug}};
    // Written only for a partial-reconfiguration partition: files of other
    // designs stay as they were.
    if (p.pr) entry["pr"] = true;
    parts.push_back(std::move(entry));
  }
  return parts;
}

std::string meta_text(const ZHD_DATABASE_META& meta)
{
  JSON j;
  j["format"] = ZHD_META_FORMAT;
  j["version"] = ZHD_SNAPSHOT_SCHEMA;
  j["current"] = meta.current.to_string();
  JSON snaps = JSON::array();
  for (const ZHD_SNAPSHOT_ENTRY& e : meta.snapshots) {
    JSON entry = {{"name", e.snapshot.to_string()}, {"iteration", e.iteration}};
    // Only a snapshot whose partitions differ from the database's list has
    // a list of its own.
    if (e.partitions) entry["partitions"] = partitions_json(*e.partitions);
    snaps.push_back(std::move(entry));
  }
  j["snapshots"] = std::move(snaps);
  j["partitions"] = partitions_json(meta.partitions);
  // Bytes that are not UTF-8 (names are free text) are replaced, never refused.
  return j.dump(2, ' ', false, JSON::error_handler_t::replace) + "\n";
}

// Field readers that name what is wrong.
struct META_READER {
  std::string file;

  [[noreturn]] void bad(const std::string& what) const
  {
    throw std::runtime_error(fmt::format("'{}': {}", file, what));
  }
  const JSON& member(const JSON& obj, const char* key, const char* where) const
  {
    auto it = obj.find(key);
    if (it == obj.end()) bad(fmt::format("{} has no \"{}\"", where, key));
    return *it;
  }
  std::string text(const JSON& obj, const char* key, const char* where) const
  {
    const JSON& v = member(obj, key, where);
    if (!v.is_string()) bad(fmt::format("\"{}\" of {} is not a text", key, where));
    return v.get<std::string>();
  }
  int64_t integer(const JSON& obj, const char* key, const char* where) const
  {
    const JSON& v = member(obj, key, where);
    if (!v.is_number_integer()) bad(fmt::format("\"{}\" of {} is not a whole number", key, where));
    return v.get<int64_t>();
  }
  bool flag(const JSON& obj, const char* key, const char* where) const
  {
    const JSON& v = member(obj, key, where);
    if (!v.is_boolean()) bad(fmt::format("\"{}\" of {} is not true or false", key, where));
    return v.get<bool>();
  }
  ZHD_SNAPSHOT snapshot(const std::string& name, bool storable, const char* where) const
  {
    auto s = ZHD_SNAPSHOT::try_parse(name);
    if (!s || (storable && !zhd_is_storable_snapshot(*s))) bad(fmt::format("{} names snapshot '{}'", where, name));
    return *s;
  }

  ZHD_DATABASE_META read(const std::string& content) const
  {
    JSON j = JSON::parse(content);  // throws on damaged text
    if (!j.is_object()) bad("not a design database file");
    if (text_or_empty(j, "format") != ZHD_META_FORMAT) bad("not a design database file");
    int64_t version = integer(j, "version", "the file");
    if (version < 1 || version > ZHD_SNAPSHOT_SCHEMA)
      bad(fmt::format("version {} is not one this program reads (1 to {})", version, ZHD_SNAPSHOT_SCHEMA));
    ZHD_DATABASE_META meta;
    meta.current = snapshot(text(j, "current", "the file"), false, "\"current\"");
    const JSON& snaps = member(j, "snapshots", "the file");
    if (!snaps.is_array()) bad("\"snapshots\" is not a list");
    for (const JSON& e : snaps) {
      if (!e.is_object()) bad("a snapshot entry is not an object");
      ZHD_SNAPSHOT_ENTRY entry;
      entry.snapshot = snapshot(text(e, "name", "a snapshot entry"), true, "a snapshot entry");
      int64_t iteration = integer(e, "iteration", "a snapshot entry");
      if (iteration < 1 || iteration > 1000000000) bad(fmt::format("bad iteration {}", iteration));
      entry.iteration = int(iteration);
      if (e.contains("partitions"))
        entry.partitions = partitions(e["partitions"], fmt::format("the partitions of snapshot '{}'",
                                                                   entry.snapshot.to_string()));
      if (!meta.snapshots.empty() && meta.snapshots.back().snapshot.value() >= entry.snapshot.value())
        bad("snapshots are not in ascending order, or one appears twice");
      meta.snapshots.push_back(entry);
    }
    meta.partitions = partitions(member(j, "partitions", "the file"), "\"partitions\"");
    return meta;
  }
  // A partition list: the database's, or a snapshot's own.
  std::vector<ZHD_PARTITION_RECORD> partitions(const JSON& parts, const std::string& where) const
  {
    if (!parts.is_array()) bad(fmt::format("{} is not a list", where));
    std::vector<ZHD_PARTITION_RECORD> out;
    std::set<std::string> names;
    for (const JSON& p : parts) {
      if (!p.is_object()) bad("a partition entry is not an object");
      ZHD_PARTITION_RECORD rec;
      rec.name = text(p, "name", "a partition");
      rec.instance = text(p, "instance", "a partition");
      int64_t id = integer(p, "id", "a partition");
      if (id < 0 || id > 1000000000) bad(fmt::format("partition '{}' has a bad id {}", rec.name, id));
      rec.id = int(id);
      const JSON& loc = member(p, "location", "a partition");
      if (!loc.is_array() || loc.size() != 4) bad(fmt::format("partition '{}' has a bad location", rec.name));
      for (const JSON& c : loc)
        if (!c.is_string()) bad(fmt::format("partition '{}' has a bad location", rec.name));
      rec.location = {loc[0].get<std::string>(), loc[1].get<std::string>(), loc[2].get<std::string>(),
                      loc[3].get<std::string>()};
      // The location names the partition's folders: it may not lead out of
      // the database (a record without one names none).
      if (std::string problem = rec.location == ZDB_VLNV() ? "" : zdb_location_problem(rec.location);
          !problem.empty())
        bad(fmt::format("partition '{}': {}", rec.name, problem));
      rec.parent = text(p, "parent", "a partition");
      rec.imported = flag(p, "imported", "a partition");
      rec.rework = flag(p, "rework", "a partition");
      rec.debug = flag(p, "debug", "a partition");
      rec.pr = p.contains("pr") && flag(p, "pr", "a partition");
      if (!names.insert(rec.name).second) bad(fmt::format("partition '{}' appears twice", rec.name));
      out.push_back(std::move(rec));
    }
    return out;
  }
  std::string text_or_empty(const JSON& obj, const char* key) const
  {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
};

}  // namespace

ZHD_STATUS zhd_read_database_meta(const std::string& db_folder, ZHD_DATABASE_META* meta)
{
  std::string path = join(db_folder, ZHD_META_FILE);
  if (!FIO_FILE_SYSTEM::exists(path)) {
    *meta = {};
    return ZHD_STATUS::ok();
  }
  std::string text, error;
  if (!fio_read_file(path, &text, &error)) return fail(error);
  try {
    *meta = META_READER{path}.read(text);
  } catch (const JSON::exception& e) {
    return fail(fmt::format("'{}': damaged design database file ({})", path, e.what()));
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_write_database_meta(const std::string& db_folder, const ZHD_DATABASE_META& meta)
{
  std::string error;
  if (!FIO_FILE_SYSTEM::make_directories(db_folder, &error)) return fail(error);
  if (!fio_write_file_atomically(join(db_folder, ZHD_META_FILE), meta_text(meta), &error)) return fail(error);
  return ZHD_STATUS::ok();
}

// ================================================================ snapshots

namespace {

void remove_tree(const std::string& dir)
{
  FIO_FILE_SYSTEM::remove_recursively(dir);
  FIO_FILE_SYSTEM::rmdir(dir);
}

// Numeric sub-folders of a folder (iterations).
std::vector<int> iteration_folders(const std::string& dir)
{
  std::vector<int> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_numeric_path_component(name) && name.size() < 10 && it->is_directory(ec)) out.push_back(std::stoi(name));
  }
  return out;
}

// Temporary folders an interrupted write left behind ("_tmp<hex>").
void remove_stale_temporary_folders(const std::string& dir)
{
  std::vector<std::string> stale;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("_tmp", 0) == 0 && it->is_directory(ec)) stale.push_back(it->path().string());
  for (const std::string& d : stale) remove_tree(d);
}

// The location folders of the partitions other than the root partition:
// those the database lists and every "<db>/_null/_null/<name>/1.0" (where
// the partitions of a loaded design keep their states before the next
// commit lists them).
std::vector<std::string> partition_location_folders(const std::string& db_folder, const ZHD_DATABASE_META& meta)
{
  std::set<std::string> out;
  const ZDB_VLNV root = zdb_root_vlnv();
  for (const ZHD_PARTITION_RECORD& r : meta.partitions)
    if (r.location != root && !r.location.name.empty())
      out.insert(fmt::format("{}/{}/{}/{}/{}", db_folder, r.location.vendor, r.location.library, r.location.name,
                             r.location.version));
  const std::string names = fmt::format("{}/{}/{}", db_folder, root.vendor, root.library);
  std::error_code ec;
  for (fs::directory_iterator it(names, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == root.name || !it->is_directory(ec)) continue;
    const std::string folder = join(join(names, name), root.version);
    if (FIO_FILE_SYSTEM::is_directory(folder)) out.insert(folder);
  }
  return {out.begin(), out.end()};
}

// The states of the other partitions stored at a snapshot's path
// ("<location>/<snapshot>/<iteration>", commit_state) belong to that
// snapshot iteration: those whose iteration is no longer valid in `meta` go
// with it. The scratch and eco folders are no snapshots and stay.
void remove_orphaned_partition_states(const std::string& db_folder, const ZHD_DATABASE_META& meta)
{
  for (const std::string& location : partition_location_folders(db_folder, meta))
    for (int v = ZHD_SNAPSHOT_BASE::source; v <= ZHD_SNAPSHOT_BASE::final; ++v) {
      const std::optional<ZHD_SNAPSHOT> snapshot = ZHD_SNAPSHOT::from_int(v);
      if (!snapshot || !zhd_is_storable_snapshot(*snapshot)) continue;
      const std::string folder = join(location, snapshot->to_string());
      if (!FIO_FILE_SYSTEM::is_directory(folder)) continue;
      const ZHD_SNAPSHOT_ENTRY* valid = meta.find(*snapshot);
      if (!valid) {
        remove_tree(folder);
        continue;
      }
      for (int i : iteration_folders(folder))
        if (i != valid->iteration) remove_tree(join(folder, std::to_string(i)));
    }
}

// The .zdb files of whole states with chunk indexes that this process read
// or wrote, each for as long as it is the same file (by its stamp): such a
// state is never rewritten, its chunk indexes are most of its bytes, and
// the next commits store against it. The last few are kept.
class KNOWN_STATES {
public:
  static KNOWN_STATES& get()
  {
    static KNOWN_STATES known;
    return known;
  }
  std::shared_ptr<KNOWN_STATE> find(const std::string& path, const FILE_STAMP& stamp) const
  {
    std::lock_guard lock(m_mutex);
    for (const ENTRY& e : m_entries)
      if (e.path == path && e.stamp == stamp) return e.state;
    return nullptr;
  }
  // Kept when the file at `path` is still `size` bytes long and a base.
  void remember(const std::string& path, const std::shared_ptr<KNOWN_STATE>& state)
  {
    const STATE_RECORD& r = state->record;
    if (r.base || r.index.size() != r.companions.size()) return;
    const std::optional<FILE_STAMP> stamp = stamp_of(path);
    if (!stamp || uint64_t(stamp->size) != state->size) return;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const ENTRY& e) { return e.path == path; });
    m_entries.insert(m_entries.begin(), ENTRY{path, *stamp, state});
    if (m_entries.size() > 4) m_entries.pop_back();
  }

private:
  struct ENTRY {
    std::string path;
    FILE_STAMP stamp;
    std::shared_ptr<KNOWN_STATE> state;
  };
  mutable std::mutex m_mutex;
  std::vector<ENTRY> m_entries;  // the latest first
};

// The .zdb file at `path`, read unless this process knows it; throws
// ZTL_SERIAL_ERROR.
std::shared_ptr<KNOWN_STATE> known_state(const std::string& path)
{
  const std::optional<FILE_STAMP> stamp = stamp_of(path);
  if (stamp)
    if (std::shared_ptr<KNOWN_STATE> known = KNOWN_STATES::get().find(path, *stamp)) return known;
  auto state = std::make_shared<KNOWN_STATE>();
  std::string bytes;
  state->record = read_state_record(path, &bytes);
  state->size = bytes.size();
  state->crc = ZTL::crc32_bytes(bytes.data(), bytes.size());
  if (stamp && uint64_t(stamp->size) == bytes.size() && stamp == stamp_of(path))
    KNOWN_STATES::get().remember(path, state);
  return state;
}

// The whole state a new iteration of `snapshot` may be stored against: the
// valid iteration, or the one that is stored against. None when snapshots
// are written whole (ini zhd_snapshot_deltas off), when there is no valid
// iteration, or when the base is not whole, has no chunk index, is not the
// one the valid iteration names or its files are not the ones it names.
std::optional<DELTA_BASE> delta_base(const std::string& snap_folder, const ZHD_DATABASE_META& meta,
                                     ZHD_SNAPSHOT snapshot)
{
  const ZHD_SNAPSHOT_ENTRY* entry = meta.find(snapshot);
  if (!entry || !cfg_is_on("zhd_snapshot_deltas", true)) return std::nullopt;
  try {
    const std::string valid_path = join(join(snap_folder, std::to_string(entry->iteration)), ZHD_STATE_FILE);
    const std::shared_ptr<KNOWN_STATE> valid = known_state(valid_path);
    const std::optional<BASE_REF>& ref = valid->record.base;
    DELTA_BASE base;
    base.iteration = ref ? ref->iteration : entry->iteration;
    const std::string folder = join(snap_folder, std::to_string(base.iteration));
    base.state = ref ? known_state(join(folder, ZHD_STATE_FILE)) : valid;
    const STATE_RECORD& r = base.state->record;
    if (r.base || r.index.size() != r.companions.size() || r.info.snapshot != snapshot || !r.info.partition.empty() ||
        r.info.iteration != base.iteration)
      return std::nullopt;
    if (ref && (ref->record_size != base.state->size || ref->record_crc != base.state->crc)) return std::nullopt;
    // Its companions must be the files it names: checked by their checksum,
    // read again only when they may have changed since this process last
    // worked it out.
    for (const COMPANION& c : r.companions) {
      const std::string file = join(folder, c.file);
      const std::optional<FILE_STAMP> stamp = stamp_of(file);
      if (!stamp || uint64_t(stamp->size) != c.size) return std::nullopt;
      std::optional<uint32_t> crc = KNOWN_CHECKSUMS::get().find(*stamp);
      if (!crc) {
        std::string content, error;
        if (!read_bytes(file, &content, &error)) return std::nullopt;
        crc = ZTL::crc32_bytes(content.data(), content.size());
        if (content.size() == c.size) KNOWN_CHECKSUMS::get().remember(stamp, *crc);
      }
      if (*crc != c.crc) return std::nullopt;
    }
    return base;
  } catch (const ZTL_SERIAL_ERROR&) {
    return std::nullopt;
  }
}

std::string available_text(const ZHD_DATABASE_META& meta)
{
  if (meta.snapshots.empty()) return "no snapshot is stored";
  std::string names;
  for (const ZHD_SNAPSHOT_ENTRY& e : meta.snapshots) names += fmt::format("{}{}", names.empty() ? "" : ", ", e.snapshot.to_string());
  return "available: " + names;
}

}  // namespace

std::string zhd_snapshot_folder(const std::string& db_folder, const ZDB_VLNV& l, ZHD_SNAPSHOT snapshot)
{
  return fmt::format("{}/{}/{}/{}/{}/{}", db_folder, l.vendor, l.library, l.name, l.version, snapshot.to_string());
}

std::string zhd_state_folder(const std::string& db_folder, const ZDB_PATH& path)
{
  std::string out = db_folder;
  for (int i = 0; i < 6; ++i) out += "/" + path.get_component(i);
  return out;
}

ZHD_STATUS zhd_available_snapshots(const std::string& db_folder, std::vector<ZHD_SNAPSHOT>* snapshots)
{
  ZHD_DATABASE_META meta;
  if (ZHD_STATUS s = zhd_read_database_meta(db_folder, &meta); !s) return s;
  snapshots->clear();
  for (const ZHD_SNAPSHOT_ENTRY& e : meta.snapshots) snapshots->push_back(e.snapshot);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_store_snapshot(const std::string& db_folder, ZHD_SNAPSHOT snapshot, const NLX_DESIGN& design,
                              const std::vector<ZHD_PARTITION_RECORD>* partitions, ZDB_PATH* path)
{
  if (!zhd_is_storable_snapshot(snapshot))
    return fail(fmt::format("snapshot '{}' cannot be stored (source to final can)", snapshot.to_string()));
  // The loaded design's image is kept in pieces between its stores, so that
  // a store after a change serialises what the change touched; the changes
  // that bring it in step also say what the saveability check looks at.
  const TREN_ENV* env = TREN_ENV::get_env();
  const bool pieces = env && &env->get_nlx_design() == &design && nlx_design_image_schema(design) == 1 &&
                      cfg_is_on("zhd_snapshot_pieces", true);
  const NLX_IMAGE_CHANGES* changes = pieces ? complete_changes_of(design) : nullptr;
  // Else the writes since the design was last found saveable, when they name
  // every write.
  KEPT_IMAGE& offers = KEPT_IMAGE::get();
  const std::optional<NLX_IMAGE_CHANGES> saveable_since =
      offers.saveable == &design ? std::move(offers.saveable_since) : std::nullopt;
  offers.saveable = nullptr;
  offers.saveable_since.reset();
  if (!changes && saveable_since && saveable_since->complete) changes = &*saveable_since;
  if (std::string problem =
          changes ? nlx_check_saveable_of(design, changes->records, changes->atoms) : nlx_check_saveable(design);
      !problem.empty())
    return fail(fmt::format("the design cannot be saved: {}", problem));
  if (partitions)
    for (const ZHD_PARTITION_RECORD& r : *partitions)
      if (std::string problem = r.location == ZDB_VLNV() ? "" : zdb_location_problem(r.location); !problem.empty())
        return fail(fmt::format("partition '{}' cannot be stored: {}", r.name, problem));
  ZHD_DATABASE_META meta;
  if (ZHD_STATUS s = zhd_read_database_meta(db_folder, &meta); !s) return s;

  const ZDB_VLNV location = zdb_root_vlnv();
  const std::string snap_folder = zhd_snapshot_folder(db_folder, location, snapshot);
  std::string error;
  if (!FIO_FILE_SYSTEM::make_directories(snap_folder, &error)) return fail(error);
  int iteration = 0;
  if (const ZHD_SNAPSHOT_ENTRY* e = meta.find(snapshot)) iteration = e->iteration;
  for (int i : iteration_folders(snap_folder)) iteration = std::max(iteration, i);
  ++iteration;

  // Stored as changes against the whole state the valid iteration is (or
  // was stored against) when there is one.
  const std::optional<DELTA_BASE> base = delta_base(snap_folder, meta, snapshot);
  bool as_delta = false;
  std::pair<STATE_RECORD, std::string> written;
  WRITE_MODE mode;
  mode.index = true;
  mode.base = base ? &*base : nullptr;
  mode.as_delta = &as_delta;
  mode.written = &written;
  if (pieces) {
    mode.pieces = kept_image_of(design, &error, &mode.delta_first);
    if (!mode.pieces) return fail(error);
  }

  // Filled under a temporary folder name, then renamed into place.
  const std::string tmp = FIO_FILE_SYSTEM::get_tmp_path(snap_folder);
  if (!FIO_FILE_SYSTEM::make_directories(tmp, &error)) return fail(error);
  ZHD_STATE_FILE_INFO info;
  info.partition = "";
  info.location = location;
  info.snapshot = snapshot;
  info.iteration = iteration;
  if (ZHD_STATUS s = write_state_files(tmp, design, info, mode); !s) {
    remove_tree(tmp);
    return s;
  }
  const std::string folder = join(snap_folder, std::to_string(iteration));
  if (!FIO_FILE_SYSTEM::rename(tmp, folder, &error)) {
    remove_tree(tmp);
    return fail(error);
  }
  // A whole state the next commit stores against need not be read back.
  {
    auto state = std::make_shared<KNOWN_STATE>();
    state->size = written.second.size();
    state->crc = ZTL::crc32_bytes(written.second.data(), written.second.size());
    state->record = std::move(written.first);
    KNOWN_STATES::get().remember(join(folder, ZHD_STATE_FILE), state);
  }

  // The commit point: design.meta names the new iteration.
  ZHD_DATABASE_META next;
  next.current = snapshot;
  next.partitions = partitions ? *partitions : meta.partitions;
  std::vector<ZHD_SNAPSHOT> dropped;
  for (const ZHD_SNAPSHOT_ENTRY& e : meta.snapshots) {
    if (e.snapshot.value() < snapshot.value()) {
      // An earlier snapshot keeps the partitions it was stored with: its
      // blocks are those, whatever this commit made or dissolved.
      ZHD_SNAPSHOT_ENTRY kept = e;
      kept.partitions = meta.partitions_of(e.snapshot);
      if (*kept.partitions == next.partitions) kept.partitions.reset();
      next.snapshots.push_back(std::move(kept));
    } else if (e.snapshot.value() > snapshot.value()) {
      dropped.push_back(e.snapshot);
    }
  }
  next.snapshots.push_back({snapshot, iteration, std::nullopt});
  if (ZHD_STATUS s = zhd_write_database_meta(db_folder, next); !s) {
    remove_tree(folder);
    return s;
  }

  // Clean-up; the database is already consistent without it. The base of
  // the new iteration stays as long as that is valid.
  const int kept_base = as_delta ? base->iteration : 0;
  for (int i : iteration_folders(snap_folder))
    if (i != iteration && i != kept_base) remove_tree(join(snap_folder, std::to_string(i)));
  remove_stale_temporary_folders(snap_folder);
  for (int v = snapshot.value() + 1; v <= ZHD_SNAPSHOT_BASE::final; ++v)
    remove_tree(zhd_snapshot_folder(db_folder, location, *ZHD_SNAPSHOT::from_int(v)));
  remove_orphaned_partition_states(db_folder, next);
  if (path) {
    path->set_root(location);
    path->set_component_4(snapshot.to_string());
    path->set_iteration(iteration);
  }
  return ZHD_STATUS::ok();
}

uint64_t zhd_kept_image_generation(const NLX_DESIGN& design)
{
  const KEPT_IMAGE& k = KEPT_IMAGE::get();
  return k.image && &k.image->design() == &design ? k.generation : 0;
}

void zhd_offer_image_changes(const NLX_DESIGN& design, uint64_t generation, NLX_IMAGE_CHANGES changes)
{
  KEPT_IMAGE& k = KEPT_IMAGE::get();
  if (!k.image || &k.image->design() != &design || generation != k.generation) return;
  k.offered = std::move(changes);
  k.offered_for = generation;
}

void zhd_forget_kept_image() { KEPT_IMAGE::get().forget(); }

bool zhd_start_kept_image_aside(const NLX_DESIGN& design)
{
  KEPT_IMAGE& k = KEPT_IMAGE::get();
  const TREN_ENV* env = TREN_ENV::get_env();
  if (k.aside.joinable() || (k.image && &k.image->design() == &design) || !env || &env->get_nlx_design() != &design ||
      nlx_design_image_schema(design) != 1 || !cfg_is_on("zhd_snapshot_pieces", true))
    return false;
  k.aside_design = &design;
  k.aside_image.reset();
  k.aside_failed = nullptr;
  try {
    k.aside = std::thread([&k, &design] {
      try {
        k.aside_image = std::make_unique<NLX_DESIGN_IMAGE>(design);
      } catch (...) {
        k.aside_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the store makes the image itself.
    k.aside_design = nullptr;
    return false;
  }
  return true;
}

uint64_t zhd_join_kept_image_aside()
{
  KEPT_IMAGE& k = KEPT_IMAGE::get();
  if (!k.aside.joinable()) return 0;
  k.join_aside();
  const NLX_DESIGN* design = k.aside_design;
  k.aside_design = nullptr;
  // A make that failed is left to the store, which makes the image itself.
  if (std::exchange(k.aside_failed, nullptr)) k.aside_image.reset();
  if (!k.aside_image || !design || &k.aside_image->design() != design) return 0;
  k.image = std::move(k.aside_image);
  k.made_aside = true;
  k.offered.reset();
  k.generation = ++k.last_generation;
  return k.generation;
}

void zhd_offer_saveable_since(const NLX_DESIGN& design, NLX_IMAGE_CHANGES since)
{
  KEPT_IMAGE& k = KEPT_IMAGE::get();
  k.saveable = &design;
  k.saveable_since = std::move(since);
}

void zhd_forget_saveable_offer()
{
  KEPT_IMAGE& k = KEPT_IMAGE::get();
  k.saveable = nullptr;
  k.saveable_since.reset();
}

ZHD_STATUS zhd_load_snapshot(const std::string& db_folder, ZHD_SNAPSHOT snapshot, ZHD_LOADED_SNAPSHOT* out)
{
  ZHD_LOADED_SNAPSHOT loaded;
  if (ZHD_STATUS s = zhd_read_database_meta(db_folder, &loaded.meta); !s) return s;
  const ZHD_SNAPSHOT_ENTRY* entry = loaded.meta.find(snapshot);
  if (!entry)
    return fail(fmt::format("snapshot '{}' does not exist in '{}' ({})", snapshot.to_string(), db_folder,
                            available_text(loaded.meta)));
  // The partitions of that snapshot are the database's list from here on.
  loaded.meta.partitions = loaded.meta.partitions_of(snapshot);
  loaded.path.set_root(zdb_root_vlnv());
  loaded.path.set_component_4(snapshot.to_string());
  loaded.path.set_iteration(entry->iteration);
  std::string folder = zhd_state_folder(db_folder, loaded.path);
  if (!FIO_FILE_SYSTEM::is_directory(folder))
    return fail(fmt::format("snapshot '{}': the folder '{}' is missing", snapshot.to_string(), folder));
  if (ZHD_STATUS s = zhd_read_state_files(folder, &loaded.design, &loaded.info); !s) return s;
  if (loaded.info.snapshot != snapshot || loaded.info.iteration != entry->iteration || !loaded.info.partition.empty() ||
      loaded.info.location != zdb_root_vlnv())
    return fail(fmt::format("'{}/{}' holds snapshot '{}' iteration {} of partition '{}', not snapshot '{}' iteration {} "
                            "of the root partition",
                            folder, ZHD_STATE_FILE, loaded.info.snapshot.to_string(), loaded.info.iteration,
                            loaded.info.partition, snapshot.to_string(), entry->iteration));
  *out = std::move(loaded);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_invalidate_snapshots(const std::string& db_folder, const std::vector<ZHD_SNAPSHOT>& snapshots)
{
  ZHD_DATABASE_META meta;
  if (ZHD_STATUS s = zhd_read_database_meta(db_folder, &meta); !s) return s;
  auto gone = [&](const ZHD_SNAPSHOT_ENTRY& e) {
    return std::find(snapshots.begin(), snapshots.end(), e.snapshot) != snapshots.end();
  };
  if (std::none_of(meta.snapshots.begin(), meta.snapshots.end(), gone)) return ZHD_STATUS::ok();
  meta.snapshots.erase(std::remove_if(meta.snapshots.begin(), meta.snapshots.end(), gone), meta.snapshots.end());
  if (ZHD_STATUS s = zhd_write_database_meta(db_folder, meta); !s) return s;
  for (ZHD_SNAPSHOT s : snapshots)
    if (zhd_is_storable_snapshot(s)) remove_tree(zhd_snapshot_folder(db_folder, zdb_root_vlnv(), s));
  remove_orphaned_partition_states(db_folder, meta);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_set_stored_current_snapshot(const std::string& db_folder, ZHD_SNAPSHOT snapshot)
{
  ZHD_DATABASE_META meta;
  if (ZHD_STATUS s = zhd_read_database_meta(db_folder, &meta); !s) return s;
  if (meta.current == snapshot && FIO_FILE_SYSTEM::exists(join(db_folder, ZHD_META_FILE))) return ZHD_STATUS::ok();
  meta.current = snapshot;
  return zhd_write_database_meta(db_folder, meta);
}
