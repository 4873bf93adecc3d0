// The routing graph of a die handed from one process to the next in a file.
//
// Building the graph of a large die takes seconds of processor time, and
// every process of a project (a compile, each compile of a
// divide-and-conquer road, the merge) would build the same graph again. The
// first process that builds a die's graph of the whole die writes it to the
// project's folder for graphs ("<device>.rgv": the dies of a member share
// their layout, and the graph is made from the layout alone); the next ones
// map the file and take the graph from it instead.
//
// The file: a header of fixed size, then the payload (the graph's counts,
// then its arrays, each as its entry count, entry size and bytes, padded to
// 8 bytes). The header holds a magic text, the format version, the graph
// builder's layout version, the device's name, a hash of the die's layout
// (what the graph is built from), the build id of the programs that wrote
// it (a graph file is only taken by the programs of the same build: another
// build's builder may make another graph from the same layout), and the
// payload's size and checksum; every field must be what the reader expects.
// A file that is missing,
// of other programs, of another device or die, truncated or damaged is never
// taken: the process builds the graph itself and says why in one line.
// Files are written under a temporary name and renamed over the target, so
// that a killed process or a full disk never leaves a partial file behind
// under the target's name.
//
// What the graph keeps as it is read from the file: its elements, edge
// lists, indexes and fan-out patterns; the rule of its derived fan-in lists
// is made again from the layout (RGV_GRAPH_BUILDER::attach_rule), as the
// builder would.
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/rgv_graph_file.h"
#include "dev_internal.h"
#include "fio/fio.h"
#include "msg/msg.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'Z', 'R', 'G', 'V', 'G', 'R', 'F', '\n'};
// Bump with every change of what the file holds or how.
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kBuildIdBytes = 32;
constexpr size_t kDeviceNameBytes = 24;

struct FILE_HEADER {
  char magic[8];
  uint32_t format_version;
  uint32_t layout_version;  // RGV_GRAPH_LAYOUT_VERSION
  uint64_t layout_hash;     // dev_layout_hash of the die's layout
  uint32_t reserved;
  uint32_t build_id_size;
  uint8_t build_id[kBuildIdBytes];
  char device[kDeviceNameBytes];  // NUL-padded
  uint64_t payload_bytes;
  uint64_t payload_checksum;
};
// The payload starts 8-aligned in the mapping.
static_assert(std::is_trivially_copyable_v<FILE_HEADER> && sizeof(FILE_HEADER) == 104);

// The graph's counts and flags (fixed-size fields).
struct GRAPH_COUNTS {
  int32_t width;
  int32_t height;
  uint32_t size;
  int32_t min_ps_per_tile_h;
  int32_t min_ps_per_tile_v;
  int32_t typ_ps_per_tile_h;
  int32_t typ_ps_per_tile_v;
  int32_t typ_entry_exit_ps;
  uint64_t fanin_derived_entries;
  uint64_t fanout_derived_entries;
  uint64_t whole_fanout_entries;
  uint32_t roles;
  uint8_t has_redundant;
  uint8_t derived_kslot;
  uint8_t fanout_derived;
  uint8_t derived_targets_dead;
};
static_assert(std::is_trivially_copyable_v<GRAPH_COUNTS> && sizeof(GRAPH_COUNTS) == 64);

// A checksum of a byte range: 64-bit words mixed in four lanes (so that the
// multiplications overlap), then the tail bytes. Not for malice; for a file
// damaged or cut short.
uint64_t checksum(const uint8_t* p, size_t n)
{
  constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
  uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int l = 0; l < 4; ++l) {
      uint64_t w;
      std::memcpy(&w, p + i + 8 * size_t(l), 8);
      lane[l] = (lane[l] ^ w) * K;
      lane[l] ^= lane[l] >> 29;
    }
  uint64_t h = uint64_t(n) * K;
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  for (const uint64_t l : lane) h = ((h ^ l) * K) ^ (h >> 31);
  return h;
}

// FNV-1a over the little-endian bytes of each value.
class LAYOUT_HASH {
public:
  void add(uint64_t v)
  {
    for (int i = 0; i < 8; ++i) {
      m_h ^= uint8_t(v >> (8 * i));
      m_h *= 0x100000001b3ull;
    }
  }
  uint64_t value() const { return m_h; }

private:
  uint64_t m_h = 0xcbf29ce484222325ull;
};

// The build id of the loaded object (program or shared library) that holds
// this code: the programs of one build share it; empty when the object has
// none.
struct BUILD_ID_SEARCH {
  uintptr_t address = 0;
  std::vector<uint8_t> id;
};

int find_build_id(dl_phdr_info* info, size_t, void* data)
{
  auto* search = static_cast<BUILD_ID_SEARCH*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t first = info->dlpi_addr + ph.p_vaddr;
    holds = ph.p_type == PT_LOAD && search->address >= first && search->address < first + ph.p_memsz;
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const uint8_t* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, p, sizeof(note));
      const uint8_t* name = p + sizeof(note);
      const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        search->id.assign(desc, desc + note.n_descsz);
        return 1;
      }
      p = next;
    }
  }
  return 1;
}

const std::vector<uint8_t>& programs_build_id()
{
  static const std::vector<uint8_t> id = [] {
    BUILD_ID_SEARCH search;
    search.address = reinterpret_cast<uintptr_t>(&find_build_id);
    dl_iterate_phdr(find_build_id, &search);
    if (search.id.size() > kBuildIdBytes) search.id.resize(kBuildIdBytes);
    return search.id;
  }();
  return id;
}

// ------------------------------------------------------------ the payload

class PAYLOAD_WRITER {
public:
  template <class T>
  void value(const T& v)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes(&v, sizeof(T));
  }
  template <class T>
  void array(const std::vector<T>& v)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    value(uint64_t(v.size()));
    value(uint64_t(sizeof(T)));
    bytes(v.data(), v.size() * sizeof(T));
  }
  std::string& text() { return m_out; }

private:
  void bytes(const void* p, size_t n)
  {
    m_out.append(static_cast<const char*>(p), n);
    m_out.append((8 - n % 8) % 8, '\0');
  }
  std::string m_out;
};

class PAYLOAD_READER {
public:
  PAYLOAD_READER(const uint8_t* p, size_t n) : m_p(p), m_end(p + n) {}
  template <class T>
  bool value(T* v)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    const uint8_t* p = take(sizeof(T));
    if (!p) return false;
    std::memcpy(v, p, sizeof(T));
    return true;
  }
  template <class T>
  bool array(std::vector<T>* v)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    uint64_t count = 0, entry = 0;
    if (!value(&count) || !value(&entry) || entry != sizeof(T)) return fail();
    if (count > size_t(m_end - m_p) / sizeof(T)) return fail();
    const uint8_t* p = take(size_t(count) * sizeof(T));
    if (!p) return false;
    v->resize(size_t(count));
    if (count > 0) std::memcpy(v->data(), p, size_t(count) * sizeof(T));
    return true;
  }
  bool at_end() const { return m_ok && m_p == m_end; }

private:
  bool fail()
  {
    m_ok = false;
    return false;
  }
  const uint8_t* take(size_t n)
  {
    const size_t padded = n + (8 - n % 8) % 8;
    if (!m_ok || padded > size_t(m_end - m_p)) {
      m_ok = false;
      return nullptr;
    }
    const uint8_t* p = m_p;
    m_p += padded;
    return p;
  }
  const uint8_t* m_p;
  const uint8_t* m_end;
  bool m_ok = true;
};

void write_lists(PAYLOAD_WRITER& w, const RGV_TILE_LISTS& l)
{
  w.array(l.group_pattern);
  w.array(l.pattern_first);
  w.array(l.bound);
  w.array(l.entries);
}

bool read_lists(PAYLOAD_READER& r, RGV_TILE_LISTS* l)
{
  return r.array(&l->group_pattern) && r.array(&l->pattern_first) && r.array(&l->bound) && r.array(&l->entries);
}

// ----------------------------------------------------------- the folder

struct FOLDER {
  std::mutex mutex;
  std::string folder;  // absolute; empty: no hand-over
  std::string root;    // absolute; the folder must lie inside it
};

FOLDER& hand_over()
{
  static FOLDER f;
  return f;
}

std::atomic<uint64_t> g_reads{0};
// The graphs read from their files (a graph leaves it when it goes; never
// destroyed, so that graphs going at the process's exit find it).
struct READ_GRAPHS {
  std::mutex mutex;
  std::vector<const RGV_ROUTE_GRAPH*> graphs;
};
READ_GRAPHS& read_graphs()
{
  static READ_GRAPHS* r = new READ_GRAPHS;
  return *r;
}

// The path shown in messages: relative to the root.
std::string shown(const fs::path& path, const std::string& root)
{
  std::error_code ec;
  fs::path rel = fs::relative(path, root, ec);
  return ec || rel.empty() ? path.string() : rel.string();
}

// True when `path` (links resolved, the missing end left as it is) lies
// inside `root` (links resolved).
bool inside(const fs::path& path, const std::string& root)
{
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto [ri, pi] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  return ri == r.end();
}

bool plain_name(std::string_view name)
{
  return !name.empty() && name.size() < kDeviceNameBytes &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

}  // namespace

uint64_t dev_layout_hash(const DEV_LAYOUT& L)
{
  LAYOUT_HASH h;
  for (const int v : {L.width, L.height, L.global_clocks, L.row_clocks, L.lab_clocks}) h.add(uint64_t(int64_t(v)));
  for (const DEV_TILE& t : L.tiles) {
    h.add(uint64_t(uint8_t(t.col)) | uint64_t(uint16_t(t.pll_n)) << 8 | uint64_t(uint16_t(t.pll_index)) << 24 |
          uint64_t(uint16_t(t.clkctrl_n)) << 40);
    h.add(uint64_t(uint16_t(t.cfg_n)) | uint64_t(uint16_t(t.pulse_n)) << 16 | uint64_t(uint16_t(t.pulse_sector)) << 32 |
          uint64_t(t.nsub) << 48);
  }
  for (const std::vector<int>* b : {&L.sectors.x_boundaries(), &L.sectors.y_boundaries()}) {
    h.add(b->size());
    for (const int v : *b) h.add(uint64_t(int64_t(v)));
  }
  auto pair = [&](const std::pair<int, int>& p) { h.add(uint64_t(uint32_t(p.first)) << 32 | uint32_t(p.second)); };
  pair(L.clkctrl);
  pair(L.cfg);
  h.add(L.plls.size());
  for (const auto& p : L.plls) pair(p);
  h.add(L.pulse_tiles.size());
  for (const auto& p : L.pulse_tiles) pair(p);
  h.add(L.wires.size());
  for (const DEV_WIRE_SPEC& w : L.wires) h.add(uint64_t(w.kind) << 32 | uint32_t(w.tracks));
  h.add(L.delays.size());
  for (const DEV_DELAY_SPEC& d : L.delays) {
    h.add(uint64_t(d.kind));
    h.add(uint64_t(uint32_t(d.min_ps)) << 32 | uint32_t(d.max_ps));
    h.add(uint64_t(uint32_t(d.min_ps_per_tile)) << 32 | uint32_t(d.max_ps_per_tile));
  }
  return h.value();
}

void dev_set_route_graph_folder(const std::string& folder, const std::string& root)
{
  FOLDER& f = hand_over();
  std::lock_guard lock(f.mutex);
  f.folder.clear();
  f.root.clear();
  if (folder.empty() || root.empty()) return;
  std::error_code ec;
  const fs::path a = fs::absolute(folder, ec);
  const fs::path r = ec ? fs::path() : fs::absolute(root, ec);
  if (ec) return;
  f.folder = a.lexically_normal().string();
  f.root = r.lexically_normal().string();
}

uint64_t dev_route_graph_reads() { return g_reads.load(std::memory_order_relaxed); }

bool dev_route_graph_was_read(const RGV_ROUTE_GRAPH* graph)
{
  READ_GRAPHS& r = read_graphs();
  std::lock_guard lock(r.mutex);
  return std::find(r.graphs.begin(), r.graphs.end(), graph) != r.graphs.end();
}

void RGV_GRAPH_BUILDER::forget(const RGV_ROUTE_GRAPH* graph)
{
  READ_GRAPHS& r = read_graphs();
  std::lock_guard lock(r.mutex);
  r.graphs.erase(std::remove(r.graphs.begin(), r.graphs.end(), graph), r.graphs.end());
}

std::string RGV_GRAPH_BUILDER::file_name(std::string_view device)
{
  if (!plain_name(device)) return {};
  return fmt::format("{}.rgv", device);
}

bool RGV_GRAPH_BUILDER::write_file(const RGV_ROUTE_GRAPH& g, const DEV_LAYOUT& layout, std::string_view device,
                                   const std::string& path, std::string* error)
{
  const std::vector<uint8_t>& build_id = programs_build_id();
  if (build_id.empty()) {
    *error = "these programs carry no build id to mark the file with";
    return false;
  }
  const RGV_EDGE_STORE& e = g.edges();
  if (!e.area.whole) {
    *error = "the graph holds the edges of an area only";
    return false;
  }
  if (!plain_name(device)) {
    *error = fmt::format("the device name \"{}\" is not a plain name", device);
    return false;
  }
  PAYLOAD_WRITER w;
  GRAPH_COUNTS c{};
  c.width = g.m_width;
  c.height = g.m_height;
  c.size = g.m_size;
  c.min_ps_per_tile_h = g.m_min_ps_per_tile_h;
  c.min_ps_per_tile_v = g.m_min_ps_per_tile_v;
  c.typ_ps_per_tile_h = g.m_typ_ps_per_tile_h;
  c.typ_ps_per_tile_v = g.m_typ_ps_per_tile_v;
  c.typ_entry_exit_ps = g.m_typ_entry_exit_ps;
  c.fanin_derived_entries = g.m_fanin_derived_entries;
  c.fanout_derived_entries = g.m_fanout_derived_entries;
  c.whole_fanout_entries = g.m_whole_fanout_entries;
  c.roles = g.m_roles;
  c.has_redundant = g.m_has_redundant;
  c.derived_kslot = g.m_derived_kslot;
  c.fanout_derived = g.m_fanout_derived;
  c.derived_targets_dead = g.m_derived_targets_dead;
  w.value(c);
  w.array(g.m_tiles);
  w.array(g.m_block_tile);
  w.array(g.m_shapes);
  w.array(g.m_kinds);
  w.array(g.m_kind_to_slot);
  w.array(g.m_tile_kind_offset);
  w.array(g.m_kind_count);
  w.array(g.m_delay_base);
  w.array(g.m_delay_per_tile);
  w.array(g.m_role_base);
  w.array(g.m_role_z);
  w.array(g.m_role_stride);
  w.array(g.m_tile_fanout_class);
  w.array(g.m_class_offset);
  w.array(g.m_class_entries);
  w.array(g.m_has_fanout);
  write_lists(w, e.fanout_lists);
  write_lists(w, e.fanin_lists);
  const std::string& payload = w.text();

  FILE_HEADER h{};
  std::memcpy(h.magic, kMagic, sizeof(kMagic));
  h.format_version = kFormatVersion;
  h.layout_version = RGV_GRAPH_LAYOUT_VERSION;
  h.layout_hash = dev_layout_hash(layout);
  h.build_id_size = uint32_t(build_id.size());
  std::memcpy(h.build_id, build_id.data(), build_id.size());
  std::memcpy(h.device, device.data(), device.size());
  h.payload_bytes = payload.size();
  h.payload_checksum = checksum(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());

  FIO_ATOMIC_FILE file{FIO_PATH(path)};
  return file.open(error) && file.write(std::string_view(reinterpret_cast<const char*>(&h), sizeof(h)), error) &&
         file.write(payload, error) && file.commit(error);
}

std::unique_ptr<RGV_ROUTE_GRAPH> RGV_GRAPH_BUILDER::read_file(const DEV_LAYOUT& layout, std::string_view device,
                                                              const std::string& path, std::string* why)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ENOENT ? "there is no such file yet" : fmt::format("it cannot be read: {}", std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "it is not a plain file";
    return nullptr;
  }
  const size_t size = size_t(st.st_size);
  if (size < sizeof(FILE_HEADER)) {
    ::close(fd);
    *why = fmt::format("it is cut short ({} bytes, less than its header)", size);
    return nullptr;
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    *why = fmt::format("it cannot be mapped: {}", std::strerror(errno));
    return nullptr;
  }
  ::madvise(map, size, MADV_SEQUENTIAL);
  struct UNMAP {
    void* p;
    size_t n;
    ~UNMAP() { ::munmap(p, n); }
  } unmap{map, size};
  const auto* bytes = static_cast<const uint8_t*>(map);
  FILE_HEADER h;
  std::memcpy(&h, bytes, sizeof(h));
  const std::vector<uint8_t>& build_id = programs_build_id();
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0) {
    *why = "it is not a routing graph file";
    return nullptr;
  }
  if (h.format_version != kFormatVersion || h.layout_version != RGV_GRAPH_LAYOUT_VERSION) {
    *why = fmt::format(
        "it is of another format (version {}, graph layout {}; these programs read version {}, "
        "graph layout {})",
        h.format_version, h.layout_version, kFormatVersion, RGV_GRAPH_LAYOUT_VERSION);
    return nullptr;
  }
  const std::string file_device(h.device, strnlen(h.device, sizeof(h.device)));
  if (file_device != device) {
    *why = fmt::format("it holds the graph of {}", file_device);
    return nullptr;
  }
  if (build_id.empty() || h.build_id_size != build_id.size() ||
      std::memcmp(h.build_id, build_id.data(), build_id.size()) != 0) {
    *why = "other programs (another build) wrote it";
    return nullptr;
  }
  if (h.layout_hash != dev_layout_hash(layout)) {
    *why = "it was made from another layout of the die";
    return nullptr;
  }
  if (size - sizeof(FILE_HEADER) != h.payload_bytes) {
    *why = fmt::format("it is {} bytes long, its header says {}", size, sizeof(FILE_HEADER) + h.payload_bytes);
    return nullptr;
  }
  const uint8_t* payload = bytes + sizeof(FILE_HEADER);
  if (checksum(payload, size_t(h.payload_bytes)) != h.payload_checksum) {
    *why = "its contents are damaged (checksum)";
    return nullptr;
  }

  auto g = std::make_unique<RGV_ROUTE_GRAPH>();
  auto store = std::make_unique<RGV_EDGE_STORE>();
  PAYLOAD_READER r(payload, size_t(h.payload_bytes));
  GRAPH_COUNTS c{};
  bool ok = r.value(&c) && r.array(&g->m_tiles) && r.array(&g->m_block_tile) && r.array(&g->m_shapes) &&
            r.array(&g->m_kinds) && r.array(&g->m_kind_to_slot) && r.array(&g->m_tile_kind_offset) &&
            r.array(&g->m_kind_count) && r.array(&g->m_delay_base) && r.array(&g->m_delay_per_tile) &&
            r.array(&g->m_role_base) && r.array(&g->m_role_z) && r.array(&g->m_role_stride) &&
            r.array(&g->m_tile_fanout_class) && r.array(&g->m_class_offset) && r.array(&g->m_class_entries) &&
            r.array(&g->m_has_fanout) && read_lists(r, &store->fanout_lists) && read_lists(r, &store->fanin_lists) &&
            r.at_end();
  // What the graph's readers index by without checking: the sizes that
  // follow from the die.
  const size_t tiles = size_t(layout.width) * size_t(layout.height);
  const size_t slots = g->m_kinds.size();
  ok = ok && c.width == layout.width && c.height == layout.height && g->m_tiles.size() == tiles + 1 &&
       g->m_tiles.back().first == c.size && g->m_tile_kind_offset.size() == tiles * slots + 1 &&
       g->m_block_tile.size() == (size_t(c.size) >> RGV_ROUTE_GRAPH::BLOCK_SHIFT) + 1 &&
       g->m_has_fanout.size() == (size_t(c.size) + 63) / 64 && g->m_kind_count.size() == slots &&
       g->m_delay_base.size() == slots && g->m_delay_per_tile.size() == slots &&
       g->m_kind_to_slot.size() == DEV_ELEMENT_GENERIC && store->fanout_lists.group_pattern.size() == tiles * slots &&
       store->fanin_lists.group_pattern.size() == tiles * slots;
  if (!ok) {
    *why = "its contents do not read as the graph of this die";
    return nullptr;
  }
  g->m_width = c.width;
  g->m_height = c.height;
  g->m_size = c.size;
  g->m_min_ps_per_tile_h = c.min_ps_per_tile_h;
  g->m_min_ps_per_tile_v = c.min_ps_per_tile_v;
  g->m_typ_ps_per_tile_h = c.typ_ps_per_tile_h;
  g->m_typ_ps_per_tile_v = c.typ_ps_per_tile_v;
  g->m_typ_entry_exit_ps = c.typ_entry_exit_ps;
  g->m_fanin_derived_entries = c.fanin_derived_entries;
  g->m_fanout_derived_entries = c.fanout_derived_entries;
  g->m_whole_fanout_entries = c.whole_fanout_entries;
  g->m_roles = c.roles;
  g->m_has_redundant = c.has_redundant != 0;
  g->m_derived_kslot = c.derived_kslot;
  g->m_fanout_derived = c.fanout_derived != 0;
  g->m_derived_targets_dead = c.derived_targets_dead != 0;
  store->area = RGV_GRAPH_AREA::whole_die();
  g->set_edges(std::move(store));
  if (!attach_rule(*g, layout)) {
    *why = "its element kinds are not those the builder makes for this die";
    return nullptr;
  }
  return g;
}

// Under the die's route mutex, the graph not built yet: the graph from the
// folder's file when one fits, else built (and written there).
std::unique_ptr<RGV_ROUTE_GRAPH> RGV_GRAPH_BUILDER::obtain(const DEV_LAYOUT& layout, const RGV_GRAPH_AREA& area)
{
  return obtain(layout, area, cfg_is_on("route_graph_file", true), nullptr);
}

bool RGV_GRAPH_BUILDER::has_folder()
{
  FOLDER& f = hand_over();
  std::lock_guard lock(f.mutex);
  return !f.folder.empty();
}

std::unique_ptr<RGV_ROUTE_GRAPH> RGV_GRAPH_BUILDER::obtain(const DEV_LAYOUT& layout, const RGV_GRAPH_AREA& area,
                                                           bool use_file, std::string* note,
                                                           std::function<void()>* write_later,
                                                           const RGV_ESTIMATES_KNOWN& estimates)
{
  const std::string& device = layout.device_name;
  std::string folder, root;
  {
    FOLDER& f = hand_over();
    std::lock_guard lock(f.mutex);
    folder = f.folder;
    root = f.root;
  }
  const std::string name = file_name(device);
  if (!area.whole || folder.empty() || name.empty() || !use_file) return build(layout, area, estimates);
  const fs::path path = fs::path(folder) / name;
  const std::string where = shown(path, root);
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::string why;
  if (!inside(path, root)) {
    why = fmt::format("{} lies outside the project folder", where);
  } else {
    fio_remove_stale_temporaries_of(FIO_PATH(path.string()));
    if (auto g = read_file(layout, device, path.string(), &why)) {
      g_reads.fetch_add(1, std::memory_order_relaxed);
      // Quietly: the fitter's summary says it (dev_route_graph_was_read).
      READ_GRAPHS& r = read_graphs();
      std::lock_guard lock(r.mutex);
      r.graphs.push_back(g.get());
      return g;
    }
    why = fmt::format("{}: {}", where, why);
  }
  auto g = build(layout, area, estimates);
  const double built = since();
  // Writes the graph's file and says so; reads the graph alone.
  auto write = [graph = g.get(), &layout, device, path, root, folder, where, why, built, note] {
    std::string written;
    if (!inside(path, root)) {
      written = "not written";
    } else {
      std::error_code ec;
      fs::create_directories(folder, ec);
      std::string error;
      if (!ec && inside(path, root) && write_file(*graph, layout, device, path.string(), &error))
        written = fmt::format("written to {} for the next process", where);
      else
        written = fmt::format("not written ({})", ec              ? ec.message()
                                                  : error.empty() ? "outside the project folder"
                                                                  : error);
    }
    std::string line = fmt::format("routing graph of {}: built in {:.2f} s ({}); {}", device, built, why, written);
    if (note)
      *note = std::move(line);
    else
      msg_post_text(MSG_POST_TYPE_INFO, std::move(line));
  };
  if (write_later)
    *write_later = std::move(write);
  else
    write();
  return g;
}
