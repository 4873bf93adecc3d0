// The device, its dies and basic information, the process's current device,
// and the fitter-side device views.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/kora.h"
#include "dev_internal.h"
#include "msg/msg.h"

// ---------------------------------------------------------------- die info

DEV_DIE_INFO::~DEV_DIE_INFO() = default;

int DEV_DIE_INFO::get_width() const { return get_place_info()->get_width(); }
int DEV_DIE_INFO::get_height() const { return get_place_info()->get_height(); }

// Accepts an id that either side of the die knows. The routing side is asked only after the
// placement side has turned the id down.
bool DEV_DIE_INFO::is_global_id_enabled(DEV_GID gid) const
{
  return get_place_info()->is_valid_placement_id(gid) || get_route_info()->is_valid_route_gid(gid);
}

// Records the call in m_calls and does nothing else. The method is const, so m_calls has to stay
// mutable.
void DEV_DIE_INFO::prepare(int kind) const { m_calls.push_back(fmt::format("prepare {}", kind)); }

void DEV_DIE_INFO::set_part_information(int number, std::string_view name) const
{
  // The doubled braces are fmt escapes around one placeholder: number 7 with name abc is logged as
  // "part_information 7 {abc}".
  m_calls.push_back(fmt::format("part_information {} {{{}}}", number, name));
}

// --------------------------------------------------------------- basic info

int DEV_ELEMENT_DESC::get_int_data(int which) const
{
  // An empty descriptor and an unknown selector both give 0, the same answer as a known element
  // whose length is 0. A caller that must tell them apart has to look at more than this value.
  if (!m_info) return 0;
  if (which == DEV_ELEMENT_DATA_CLASS) return m_info->cls;
  if (which == DEV_ELEMENT_DATA_LENGTH) return m_info->length;
  return 0;
}

// The view is not a copy. Descriptors from get_element_by_enum point into the static element
// table, so their names stay valid while the program runs.
std::string_view DEV_ELEMENT_DESC::get_name() const { return m_info ? std::string_view(m_info->name) : std::string_view(); }

DEV_ELEMENT_DESC DEV_BASIC_INFO::get_element_by_enum(int element) const
{
  // The range test comes before the narrowing cast; without it 65537 would wrap to 1 and find an
  // unrelated element. A number inside the range that has no table entry still gives an empty
  // descriptor.
  return element > 0 && element < DEV_ELEMENT_GENERIC ? DEV_ELEMENT_DESC(dev_element_info(uint16_t(element))) : DEV_ELEMENT_DESC();
}

DEV_LOCATION_DESC DEV_BASIC_INFO::get_location_by_enum(int element) const
{
  // The location carries the die's extent along the chosen axis. Elements other than X and Y have
  // no extent here and give an empty descriptor.
  if (element == DEV_ELEMENT_X) return DEV_LOCATION_DESC(element, m_width);
  if (element == DEV_ELEMENT_Y) return DEV_LOCATION_DESC(element, m_height);
  return DEV_LOCATION_DESC();
}

int DEV_PART_MANAGER::get_speed_of(int part_enum)
{
  auto p = dev_part_by_enum(part_enum);
  // Speed grades are checked to be 1..9 when a family is accepted, so -1 cannot be mistaken for
  // one.
  return p ? p->speed : -1;
}

// ------------------------------------------------------------------- WUX

const RGV_PLACE_INFO* WUX_LEGACY_API::get_place_info() const
{
  // Follows the device's current die, so the answer can change between calls when the current die
  // is switched.
  return m_device ? m_device->get_die_info()->get_place_info() : nullptr;
}

WUX_LEGACY_PLACE_BLOCK_ID::WUX_LEGACY_PLACE_BLOCK_ID(DEV_GID location, const RGV_PLACE_INFO* place_info)
{
  // With no place info both members keep the values they had before the body ran.
  if (!place_info) return;
  m_block = place_info->get_top_level_block_gid(location);
  // The illegal id is turned into -1 explicitly instead of being cast, so the block wrapper sees a
  // negative number for "no block".
  m_wux = WUX_LEGACY_PLACE_BLOCK(m_block == DEV_ILLEGAL_GLOBAL_ID ? -1 : int64_t(m_block));
}

// ----------------------------------------------------------------- device

// ------------------------------------------------------- routing graph id

namespace {

// FNV-1a over the little-endian bytes of each value.
class GRAPH_ID_HASH {
public:
  // Takes the bytes out by shifting, lowest first, so the hash does not depend on the host's byte
  // order. Each number feeds eight bytes, whatever its type was before widening.
  void add(uint64_t v)
  {
    for (int i = 0; i < 8; ++i) byte(uint8_t(v >> (8 * i)));
  }
  void add(std::string_view text)
  {
    // The length goes in first so that neighbouring texts cannot run together: "ab" then "c" feeds
    // other bytes than "a" then "bc".
    add(uint64_t(text.size()));
    for (char c : text) byte(uint8_t(c));
  }
  uint64_t value() const { return m_h; }

private:
  void byte(uint8_t b)
  {
    // FNV-1a does the xor before the multiply. Swapping the two steps gives a different hash and
    // changes each routing graph id.
    m_h ^= b;
    m_h *= 0x100000001b3ull;
  }
  uint64_t m_h = 0xcbf29ce484222325ull;
};

// Hashes a summary of the graphs: sizes, edge counts and the number of elements of each kind, not
// the single nodes and edges. Two graphs that agree in all these figures get the same id, so a
// layout change that keeps the counts has to show in RGV_GRAPH_LAYOUT_VERSION. Asking for the
// graphs makes the dies build them.
DEV_ROUTING_GRAPH_ID routing_graph_id(const DEV_DEVICE& device)
{
  GRAPH_ID_HASH h;
  h.add(RGV_GRAPH_LAYOUT_VERSION);
  h.add(device.get_basic_info().get_device_name());
  h.add(uint64_t(device.get_num_dies()));
  for (int d = 0; d < device.get_num_dies(); ++d) {
    const RGV_ROUTE_GRAPH* g = device.get_die(d)->get_rgv_die_info()->get_route_graph();
    h.add(uint64_t(g->width()));
    h.add(uint64_t(g->height()));
    h.add(g->size());
    h.add(g->get_num_edges());
    h.add(uint64_t(g->kinds().size()));
    // The hash depends on the order in which kinds() lists its entries, so that order must be the
    // same for equal graphs.
    for (uint16_t k : g->kinds()) {
      h.add(k);
      h.add(g->count_of_kind(k));
    }
  }
  return {RGV_GRAPH_LAYOUT_VERSION, h.value()};
}

}  // namespace

std::string DEV_ROUTING_GRAPH_ID::to_string() const { return fmt::format("layout {}, {:016x}", layout_version, hash); }

DEV_DEVICE::DEV_DEVICE() = default;
DEV_DEVICE::~DEV_DEVICE() = default;

DEV_RESULT<std::shared_ptr<DEV_DEVICE>> DEV_DEVICE::build(const DEV_FAMILY_DESCRIPTION& family,
                                                          const DEV_MEMBER_DESCRIPTION& member, int speed,
                                                          const RGV_GRAPH_AREA* area)
{
  using R = DEV_RESULT<std::shared_ptr<DEV_DEVICE>>;
  // Both refusals come before anything is allocated. The family check covers the family's own
  // member list, so the member passed in should be one of that list.
  if (auto e = dev_check_family(family); !e.empty()) return R::fail(e);
  if (std::find(member.speed_grades.begin(), member.speed_grades.end(), speed) == member.speed_grades.end())
    return R::fail(fmt::format("device member '{}' has no speed grade {}", member.name, speed));
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<DEV_DEVICE> dev(new DEV_DEVICE());
  dev->m_family = family;
  dev->m_member = member;
  DEV_BASIC_INFO& b = dev->m_basic;
  // The same packing as make_part in dev_family.cpp: device_enum 2 at speed 3 gives 2 * 16 + 3 =
  // 35. dev_part_by_enum takes it apart with / 16 and % 16, which works because a speed is at most
  // 9.
  b.m_part_enum = member.device_enum * 16 + speed;
  b.m_family_enum = family.family_enum;
  b.m_base_family_enum = family.base_family;
  b.m_device_enum = member.device_enum;
  b.m_speed = speed;
  b.m_width = member.width();
  b.m_height = member.rows;
  b.m_part_name = fmt::format("{}-C{}", member.name, speed);
  b.m_device_name = member.name;
  b.m_family_name = family.name;

  // The dies' routing graphs are built when first asked for.
  DEV_LAYOUT made = dev_make_layout(family, member);
  // The name must be set here, since the next line freezes the layout as const and the dies then
  // share that one copy.
  made.device_name = member.name;
  const auto layout = std::make_shared<const DEV_LAYOUT>(std::move(made));
  dev->m_dies.resize(size_t(member.dies));
  // The dies and the two databases below get the plain device pointer. The device owns them, so a
  // stored shared_ptr back to it would form a cycle and keep the device from ever being freed.
  for (int d = 0; d < member.dies; ++d) dev->m_dies[size_t(d)] = DEV_DIE_BUILDER::build(dev.get(), layout, d, area);
  dev->m_wux = std::make_unique<WUX_DB>(dev.get());
  dev->m_kora = std::make_unique<KORA_DB>(dev.get());
  // Covers the layout, the dies and the two databases. Routing graphs are built later and are
  // timed by get_route_graph_build_seconds.
  dev->m_build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return R::ok(std::move(dev));
}

DEV_RESULT<std::shared_ptr<DEV_DEVICE>> DEV_DEVICE::build(std::string_view part)
{
  auto p = dev_find_part(part);
  // dev_find_part gives no result for an unknown member and for a bad or unoffered speed alike, so
  // all of them end in this message. This overload bypasses the device cache: each successful call
  // makes a new device.
  if (!p) return DEV_RESULT<std::shared_ptr<DEV_DEVICE>>::fail(fmt::format("unknown device part '{}'", part));
  return build(*p->family, *p->member, p->speed);
}

const DEV_ROUTING_GRAPH_ID& DEV_DEVICE::get_routing_graph_id() const
{
  // The first caller does the hashing, and with it the building of the graphs, while other threads
  // wait here. Later calls return the stored id.
  std::call_once(m_routing_graph_id_once, [this] { m_routing_graph_id = routing_graph_id(*this); });
  return m_routing_graph_id;
}

double DEV_DEVICE::get_route_graph_build_seconds() const
{
  double s = 0.0;
  for (const auto& die : m_dies) s += die->get_rgv_die_info()->get_route_graph_build_seconds();
  return s;
}

// Indexes without a range test, so m_current_die must stay within the dies. get_die below is the
// one that answers null for a bad index.
DEV_DIE_INFO* DEV_DEVICE::get_die_info() const { return m_dies[size_t(m_current_die)].get(); }

DEV_DIE_INFO* DEV_DEVICE::get_die(int index) const
{
  return index >= 0 && index < int(m_dies.size()) ? m_dies[size_t(index)].get() : nullptr;
}

// ------------------------------------------------------------ HWM_UTILITY

namespace {
struct CURRENT {
  // When both locks are needed, build_mutex is taken first and this one inside it. This one is
  // held only briefly, so reading the current device does not have to wait for a long build.
  std::mutex mutex;        // the fields below
  std::mutex build_mutex;  // one device build at a time
  std::shared_ptr<DEV_DEVICE> device;
  std::map<std::string, std::shared_ptr<DEV_DEVICE>> cache;  // by part name ("ZX3L-C2")
};
CURRENT& current()
{
  static CURRENT c;
  return c;
}
}  // namespace

// The plain pointer does not keep the device alive. A caller that may outlast a change of the
// current device should use get_current_device_shared.
DEV_DEVICE* HWM_UTILITY::get_current_device()
{
  std::lock_guard lock(current().mutex);
  return current().device.get();
}

std::shared_ptr<DEV_DEVICE> HWM_UTILITY::get_current_device_shared()
{
  std::lock_guard lock(current().mutex);
  return current().device;
}

DEV_RESULT<std::shared_ptr<DEV_DEVICE>> HWM_UTILITY::obtain_device(std::string_view part)
{
  using R = DEV_RESULT<std::shared_ptr<DEV_DEVICE>>;
  auto p = dev_find_part(part);
  if (!p) return R::fail(fmt::format("unknown device part '{}'", part));
  // The area a compile's device is built for: its graphs hold that area's
  // routing edges only, and it is cached apart from the whole die's.
  RGV_GRAPH_AREA area;
  // The key is the part's full name rather than the caller's text, so "zx3l-c2" and "ZX3L-C2"
  // share one device.
  std::string key = p->name;
  if (const std::string text = cfg_get_value("device_area"); !text.empty()) {
    std::string why;
    if (!dev_parse_device_area(text, p->member->width(), p->member->rows, &area, &why))
      return R::fail(fmt::format("ini device_area \"{}\" does not read for {}: {}", text, p->name, why));
    // An area that covers the whole die keeps the plain key and shares the whole die's device. The
    // area text is appended as written, so two spellings of one area are two cache entries.
    if (!area.whole) key += "@" + text;
  }
  CURRENT& c = current();
  // A second asker of the part waits for the build under way and shares it.
  std::lock_guard build(c.build_mutex);
  {
    // This inner scope drops the lock before the build starts; build_mutex alone keeps a second
    // build out.
    std::lock_guard lock(c.mutex);
    if (auto it = c.cache.find(key); it != c.cache.end()) return R::ok(it->second);
  }
  auto built = DEV_DEVICE::build(*p->family, *p->member, p->speed, &area);
  // Failures are not cached, so the next request for the part tries again.
  if (!built) return built;
  std::lock_guard lock(c.mutex);
  c.cache.emplace(key, *built);
  return built;
}

DEV_DEVICE* HWM_UTILITY::create_device(std::string_view part, std::string* error)
{
  // Must run before the lock below: obtain_device takes the same mutex, which is not recursive,
  // and would deadlock. On failure the current device stays as it was.
  auto obtained = obtain_device(part);
  if (!obtained) {
    if (error) *error = obtained.error;
    return nullptr;
  }
  std::lock_guard lock(current().mutex);
  current().device = *obtained;
  return current().device.get();
}

void HWM_UTILITY::set_current_device(std::shared_ptr<DEV_DEVICE> device)
{
  std::lock_guard lock(current().mutex);
  // If this drops the last reference to the old device, its destructor runs with the mutex held,
  // so that destructor must not call back into HWM_UTILITY.
  current().device = std::move(device);
}

void HWM_UTILITY::clear_current_device()
{
  std::lock_guard lock(current().mutex);
  current().device.reset();
}

void HWM_UTILITY::clear_device_cache()
{
  std::lock_guard lock(current().mutex);
  // Devices held elsewhere, the current one included, live on. Asking for the same part again then
  // builds a second, separate device.
  current().cache.clear();
}

// ------------------------------------------------------- fitter-side views

DEV_LOCATION_KIND DLOC_TRANSLATOR::parse(std::string_view text, DEV_LOCATION* loc) const
{
  return m_die->parse_location_name(text, loc);
}

std::string DLOC_TRANSLATOR::name(const DEV_LOCATION& loc, DEV_LOCATION_KIND kind) const
{
  return m_die->location_name(m_die->location_to_index(loc, kind));
}

TREN_DEVICE::TREN_DEVICE(const DEV_DEVICE* device) : m_device(device) {}

const DLOC_TRANSLATOR* TREN_DEVICE::get_loc_device() const
{
  if (!m_device) return nullptr;
  // The translator is bound to one die and is replaced when the current die changes. A pointer
  // returned earlier is then dangling, so callers should fetch it again after switching dies.
  if (!m_translator || m_translator_die != m_device->get_current_die_index()) {
    m_translator = std::make_unique<DLOC_TRANSLATOR>(m_device->get_die_info());
    m_translator_die = m_device->get_current_die_index();
  }
  return m_translator.get();
}

bool TREN_DEVICE::can_place_at(int site_class, int phys_impl, DEV_GID gid) const
{
  if (!m_device) return false;
  const RGV_PLACE_BLOCK* b = m_device->get_die_info()->get_place_info()->get_place_block(gid);
  // Atoms go onto the sites inside a block, so a top-level block is refused for each site class.
  if (!b || b->is_top_level()) return false;
  switch (site_class) {
    // A plain LUT fits both kinds of LUT site, while LUTRAM below needs an RLAB one.
    case DEV_SITE_LUT: return b->get_element_enum() == DEV_ELEMENT_LAB_LUT || b->get_element_enum() == DEV_ELEMENT_RLAB_LUT;
    case DEV_SITE_LUTRAM: return b->get_element_enum() == DEV_ELEMENT_RLAB_LUT;
    case DEV_SITE_REGISTER:
      if (b->get_element_enum() != DEV_ELEMENT_LAB_REG) return false;
      // Registers are the one class for which phys_impl matters: it selects which z positions of
      // the LAB count as legal.
      return phys_impl == DEV_PHYS_IMPL_VOLU ? DEV_LAB::is_volu_z(b->get_z()) : DEV_LAB::is_register_z(b->get_z());
    case DEV_SITE_RAM: return b->get_element_enum() == DEV_ELEMENT_RAM_SLICE;
    case DEV_SITE_MAC: return b->get_element_enum() == DEV_ELEMENT_MAC_SLICE;
    case DEV_SITE_IO_PAD: return b->get_element_enum() == DEV_ELEMENT_IO_PAD;
    case DEV_SITE_IO_IBUF: return b->get_element_enum() == DEV_ELEMENT_IO_IBUF;
    case DEV_SITE_IO_OBUF: return b->get_element_enum() == DEV_ELEMENT_IO_OBUF;
    case DEV_SITE_PLL: return b->get_element_enum() == DEV_ELEMENT_PLL_SITE;
    case DEV_SITE_CLKBUF: return b->get_element_enum() == DEV_ELEMENT_CLKBUF;
    case DEV_SITE_CLK_PULSE: return b->get_element_enum() == DEV_ELEMENT_CLK_PULSE_SITE;
    case DEV_SITE_CFG: return b->get_element_enum() == DEV_ELEMENT_CFG_SITE;
    default: return false;
  }
}

bool TREN_DEVICE::can_atom_type_and_mode_be_placed_at_location(int site_class, int phys_impl, int x, int y, int subloc) const
{
  if (!m_device) return false;
  const DEV_GID gid = m_device->get_die_info()->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, subloc);
  return gid != DEV_ILLEGAL_GLOBAL_ID && can_place_at(site_class, phys_impl, gid);
}

// ---------------------------------------------------- cut-command queries

CUT_LINES TREN_DEVICE_QUERIES::get_cut_lines_from_dnc_cut_command(std::string_view text) const
{
  // Unreadable tokens are skipped without an error. On a 12 x 8 die "X5 y3,x5 foo" gives x_lines
  // {5} and y_lines {3}.
  CUT_LINES out;
  if (!m_device) return out;
  const DEV_SECTORS& s = m_device->get_die_info()->get_sectors();
  const int w = m_device->get_die_info()->get_width();
  const int h = m_device->get_die_info()->get_height();
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ' ' || text[p] == ',' || text[p] == '\t')) ++p;
    size_t e = p;
    while (e < text.size() && text[e] != ' ' && text[e] != ',' && text[e] != '\t') ++e;
    std::string tok(text.substr(p, e - p));
    p = e;
    for (char& c : tok) c = char(std::toupper(static_cast<unsigned char>(c)));
    bool sector = false;
    size_t q = 0;
    if (tok.size() >= 2 && tok[0] == 'S') {
      sector = true;
      q = 1;
    }
    // Also catches the empty token left by trailing separators.
    if (q >= tok.size() || (tok[q] != 'X' && tok[q] != 'Y')) continue;
    const bool is_x = tok[q] == 'X';
    const std::string digits = tok.substr(q + 1);
    // The limit of six digits keeps std::stoi from throwing on overflow.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int v = std::stoi(digits);
    int line = -1;
    if (sector) {
      const auto& b = is_x ? s.x_boundaries() : s.y_boundaries();
      // After an S the number is an index, counted from 0, into the sector boundaries. An index
      // past the end leaves line at -1, which the edge test below drops.
      if (v < int(b.size())) line = b[size_t(v)];
    } else {
      line = v;
    }
    // A line on an edge of the die cuts nothing: it is left out like an
    // unreadable token.
    if (line <= 0 || line >= (is_x ? w : h)) continue;
    (is_x ? out.x_lines : out.y_lines).push_back(line);
  }
  for (auto* v : {&out.x_lines, &out.y_lines}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return out;
}

std::vector<DEV_BOX> TREN_DEVICE_QUERIES::get_regions_from_dnc_cut_command(std::string_view text) const
{
  std::vector<DEV_BOX> out;
  // No device gives an empty list, whereas a command without usable cuts gives one box for the
  // whole die.
  if (!m_device) return out;
  const int w = m_device->get_die_info()->get_width();
  const int h = m_device->get_die_info()->get_height();
  const CUT_LINES c = get_cut_lines_from_dnc_cut_command(text);
  // A cut line is where a region begins; 0 and the far edges bound the die.
  auto bounds = [](std::vector<int> lines, int size) {
    lines.push_back(0);
    lines.push_back(size);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  };
  const auto xs = bounds(c.x_lines, w);
  const auto ys = bounds(c.y_lines, h);
  for (size_t j = 0; j + 1 < ys.size(); ++j)
    for (size_t i = 0; i + 1 < xs.size(); ++i) out.emplace_back(xs[i], ys[j], xs[i + 1] - 1, ys[j + 1] - 1);
  return out;
}
