// The fitter_draw package, part two: the drawing files (the JSON view model
// and the gzip-compressed serialised record), the dump and the load command.
//
// The serialised file is the TIE byte layout: an 8-byte schema hash of the
// record's type, then the payload, little-endian, with 64-bit counts before
// every list and text.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "dev/dev.h"
#include "fio/fio.h"
#include "obik/obik.h"
#include "plek_eco_reports.h"
#include "plek_fitter_draw_tcl.h"
#include "plek_tie.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "ztl/ztl_containers.h"
#include "ztl/ztl_zstream.h"
#include "zhd/zhd_design.h"

using PLEK::UI_GROUP;

// ------------------------------------------------------------ schema

namespace {

using SCHEMA = TIE_SCHEMA_NODE;

// Short names for the TIE node kinds, fixed to int32_t so that they pass unchanged as the kind
// argument of leaf().
enum : int32_t {
  K_SEQ = TIE_SEQUENCE,
  K_RECORD = TIE_RECORD,
  K_VARIANT = TIE_VARIANT,
  K_BOOL = TIE_BOOL,
  K_INT = TIE_SIGNED,
  K_UINT = TIE_UNSIGNED,
  K_FLOAT = TIE_FLOAT
};

// Only leaves carry a byte width. The builders for sequences and records below store size 0,
// because their length follows from their children and from the counts in the payload.
SCHEMA leaf(int32_t kind, int32_t size) { return {kind, size, {}}; }
SCHEMA seq(SCHEMA element) { return {K_SEQ, 0, {std::move(element)}}; }
SCHEMA record(std::vector<SCHEMA> members) { return {K_RECORD, 0, std::move(members)}; }
// A text is described as a sequence of one-byte signed numbers, which matches the 64-bit count and
// raw bytes that WRITER::text puts out.
SCHEMA text() { return seq(leaf(K_INT, 1)); }
SCHEMA int16_pair() { return record({leaf(K_INT, 2), leaf(K_INT, 2)}); }
SCHEMA float_point() { return record({leaf(K_FLOAT, 4), leaf(K_FLOAT, 4)}); }
// Serves both the info rows and the actions, since each is written as a list of two consecutive
// texts.
SCHEMA text_pairs() { return seq(record({text(), text()})); }

// Describes the payload in exactly the order in which serialize_draw_file writes it and
// deserialize_draw_file reads it. Nothing ties the three together at compile time, so a change to
// one needs the same change in the others. The tree holds kinds and sizes but no member names:
// swapping two neighbours of equal type, such as width and height, would leave the schema as it is
// while changing the meaning of the bytes.
SCHEMA draw_file_schema()
{
  // A cell is two corner points and a 16-bit element, 4 * 4 + 2 = 18 bytes, the minimum the reader
  // passes to count() for a column.
  SCHEMA cell = record({record({float_point(), float_point()}), leaf(K_UINT, 2)});
  // In order: the columns of cells, the IO columns, width with height, and the region as its low
  // and high corners.
  SCHEMA device = record({seq(seq(cell)), seq(leaf(K_INT, 4)), int16_pair(), record({int16_pair(), int16_pair()})});
  SCHEMA sectors = record({seq(seq(leaf(K_INT, 2))), seq(int16_pair())});
  SCHEMA geometry{K_VARIANT,
                  0,
                  {record({float_point(), float_point()}), float_point(),
                   record({float_point(), float_point(), leaf(K_INT, 2)}), text()}};
  SCHEMA item = record({text(), seq(std::move(geometry)), text_pairs(), text_pairs(), leaf(K_UINT, 4)});
  SCHEMA property = record({leaf(K_INT, 4), leaf(K_UINT, 4), leaf(K_BOOL, 1), leaf(K_BOOL, 1)});
  SCHEMA group = record({text(), std::move(property), seq(std::move(item)), text_pairs()});
  return record({std::move(device), std::move(sectors), seq(std::move(group))});
}


// ------------------------------------------------------------ writer

class WRITER {
public:
  std::string bytes;
  // The template argument decides how many bytes go into the file. Callers mostly name it
  // explicitly so that a change of a member's type cannot silently change the layout.
  template <class T>
  void number(T v)
  {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));  // the host is little-endian, as the format
    bytes.append(reinterpret_cast<const char*>(raw), sizeof(T));
  }
  // Counts are widened to 64 bits whatever the size of size_t on the host, as READER::count
  // expects.
  void count(size_t n) { number<uint64_t>(n); }
  void text(const std::string& s)
  {
    count(s.size());
    bytes += s;
  }
  void point(float x, float y)
  {
    number(x);
    number(y);
  }
  void rows(const std::vector<PLEK::UI_INFO>& rows)
  {
    count(rows.size());
    for (const PLEK::UI_INFO& r : rows) {
      text(r.first);
      text(r.second);
    }
  }
};

void write_geometry(WRITER& w, const PLEK::UI_GEOMETRY& g)
{
  // A valueless variant has the index variant_npos, which the cast below would cut down to 255, a
  // tag that read_geometry refuses. It is stopped here instead of being written into a file.
  PLEK_ASSERT(!g.valueless_by_exception());
  w.number<uint8_t>(uint8_t(g.index()));
  if (const PLEK::UI_BOX* b = std::get_if<PLEK::UI_BOX>(&g)) {
    w.point(b->lx(), b->ly());
    w.point(b->hx(), b->hy());
  } else if (const PLEK::UI_POINT* p = std::get_if<PLEK::UI_POINT>(&g)) {
    w.point(p->x, p->y);
  } else if (const PLEK::UI_LINE* l = std::get_if<PLEK::UI_LINE>(&g)) {
    w.point(l->from.x, l->from.y);
    w.point(l->to.x, l->to.y);
    w.number<int16_t>(l->arrow);
  } else {
    w.text(std::get<std::string>(g));
  }
}

// ------------------------------------------------------------ reader

class READER {
public:
  // Keeps a reference to the input and copies nothing, so the string must outlive the reader.
  explicit READER(const std::string& bytes) : m_bytes(bytes) {}
  bool at_end() const { return m_pos == m_bytes.size(); }
  template <class T>
  T number()
  {
    // The check comes before the copy and the advance, so m_pos never passes the end of the input.
    // The subtractions in need() and count() rely on this, as they would wrap around otherwise.
    need(sizeof(T));
    // Copied with memcpy because the fields are packed without padding: a number may start at any
    // offset, where a direct typed access could be misaligned.
    T v;
    std::memcpy(&v, m_bytes.data() + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return v;
  }
  // A count of elements at least `min_bytes` long each: a count the rest of
  // the input cannot hold ends the read as a premature end, before anything
  // is reserved.
  size_t count(size_t min_bytes)
  {
    const uint64_t n = number<uint64_t>();
    // Refuses counts far beyond any real list with a different exception from a premature end;
    // read_gz_drawing catches both and words them differently.
    if (n > std::numeric_limits<size_t>::max() / 64) throw std::length_error("vector too long");
    // Dividing the remaining bytes avoids the overflow that n * min_bytes could cause. With 100
    // bytes left and elements of at least 18 bytes, 100 / 18 gives 5, so a count of 6 is refused.
    if (min_bytes > 0 && n > (m_bytes.size() - m_pos) / min_bytes) throw ZTL::TIE_DESERIALIZE_FAILURE();
    return size_t(n);
  }
  std::string text()
  {
    // With a minimum of one byte per element, count() has already proved that n bytes remain, so
    // neither substr nor the advance can run past the end.
    const size_t n = count(1);
    std::string s = m_bytes.substr(m_pos, n);
    m_pos += n;
    return s;
  }
  std::vector<PLEK::UI_INFO> rows()
  {
    // A row is two texts, and an empty text still takes its 8-byte count, hence at least 16 bytes
    // per row.
    std::vector<PLEK::UI_INFO> out(count(16));
    for (PLEK::UI_INFO& r : out) {
      r.first = text();
      r.second = text();
    }
    return out;
  }
  PLEK::UI_POINT point()
  {
    // Two separate statements fix the order, x before y. As arguments of one function call, the
    // two reads could be evaluated in either order.
    const float x = number<float>();
    const float y = number<float>();
    return {x, y};
  }

private:
  void need(size_t n) const
  {
    if (m_bytes.size() - m_pos < n) throw ZTL::TIE_DESERIALIZE_FAILURE();
  }
  const std::string& m_bytes;
  size_t m_pos = 0;
};

// Reads the one-byte tag and then the payload that write_geometry stores for it. An unknown tag
// throws, because the length of its payload is unknown and the reader could not find the next
// element.
PLEK::UI_GEOMETRY read_geometry(READER& r)
{
  switch (r.number<uint8_t>()) {
  case 0: {
    const PLEK::UI_POINT lo = r.point(), hi = r.point();
    return PLEK::UI_BOX(lo.x, lo.y, hi.x, hi.y);
  }
  case 1:
    return r.point();
  case 2: {
    PLEK::UI_LINE line;
    line.from = r.point();
    line.to = r.point();
    line.arrow = r.number<int16_t>();
    return line;
  }
  case 3:
    return r.text();
  default:
    throw ZTL::TIE_DESERIALIZE_FAILURE();
  }
}

}  // namespace

// ------------------------------------------------------------ the record

bool ends_with_gz(const std::string& name) { return name.size() > 3 && std::string_view(name).ends_with(".gz"); }

// The test is case-sensitive and needs at least one character before the suffix: "a" becomes
// "a.gz", "a.gz" stays, "a.GZ" becomes "a.GZ.gz" and a bare ".gz" becomes ".gz.gz".
std::string gz_file_name(const std::string& name) { return ends_with_gz(name) ? name : name + ".gz"; }

uint64_t draw_file_schema_hash()
{
  // The schema is fixed for the life of the program, so the tree is built and hashed once, on
  // first use.
  static const uint64_t hash = tie_schema_hash(draw_file_schema());
  return hash;
}

std::string serialize_draw_file(const DRAW_FILE_RECORD& rec)
{
  WRITER w;
  w.number<uint64_t>(draw_file_schema_hash());
  const DEVICE_DESCRIPTION& d = rec.device;
  w.count(d.cells.size());
  for (const std::vector<DEVICE_CELL>& column : d.cells) {
    w.count(column.size());
    for (const DEVICE_CELL& c : column) {
      w.point(c.x0, c.y0);
      w.point(c.x1, c.y1);
      w.number<uint16_t>(c.element);
    }
  }
  w.count(d.io_columns.size());
  for (int32_t c : d.io_columns) w.number<int32_t>(c);
  w.number<int16_t>(d.width);
  w.number<int16_t>(d.height);
  for (int16_t v : {d.region.lx(), d.region.ly(), d.region.hx(), d.region.hy()}) w.number<int16_t>(v);
  // The transform always carries its two boundary lists.
  std::vector<std::vector<int16_t>> boundaries = rec.sectors.m_boundaries;
  // Pads a shorter list with empty boundaries and cuts a longer one, on the copy and not on the
  // record. The reader rejects any count other than 2.
  boundaries.resize(2);
  w.count(2);
  for (const std::vector<int16_t>& list : boundaries) {
    w.count(list.size());
    for (int16_t b : list) w.number<int16_t>(b);
  }
  w.count(rec.sectors.m_pairs.size());
  for (const auto& [x, y] : rec.sectors.m_pairs) {
    w.number<int16_t>(x);
    w.number<int16_t>(y);
  }
  w.count(rec.groups.size());
  for (const UI_GROUP& g : rec.groups) {
    w.text(g.name);
    w.number<int32_t>(g.property.type);
    w.number<uint32_t>(g.property.color);
    // Flags are stored as one byte holding 0 or 1, the width the schema gives to a bool; the
    // reader takes any nonzero value as true.
    w.number<uint8_t>(g.property.show_by_default ? 1 : 0);
    w.number<uint8_t>(g.property.can_toggle ? 1 : 0);
    w.count(g.items.size());
    for (const PLEK::UI_ITEM& item : g.items) {
      w.text(item.name);
      w.count(item.data.size());
      for (const PLEK::UI_GEOMETRY& geometry : item.data) write_geometry(w, geometry);
      w.rows(item.info);
      w.count(item.actions.size());
      for (const PLEK::UI_ACTION& a : item.actions) {
        w.text(a.command);
        w.text(a.description);
      }
      w.number<uint32_t>(item.color);
    }
    w.rows(g.info);
  }
  // bytes is a member of w and not a local variable of its own, so without the explicit move the
  // whole buffer would be copied.
  return std::move(w.bytes);
}

// Mirrors serialize_draw_file field by field. Each list is resized only after count() has compared
// its length with the remaining input, using the smallest size one element can have, with empty
// lists and texts taken as 8 bytes each.
std::optional<DRAW_FILE_RECORD> deserialize_draw_file(const std::string& bytes)
{
  READER r(bytes);
  // The hash is compared before anything else is read, since the rest can only be interpreted
  // under the same schema. Input shorter than 8 bytes throws here instead of returning empty.
  if (r.number<uint64_t>() != draw_file_schema_hash()) return std::nullopt;
  DRAW_FILE_RECORD rec;
  DEVICE_DESCRIPTION& d = rec.device;
  d.cells.resize(r.count(8));
  for (std::vector<DEVICE_CELL>& column : d.cells) {
    column.resize(r.count(18));
    for (DEVICE_CELL& c : column) {
      const PLEK::UI_POINT lo = r.point(), hi = r.point();
      // Elements of a braced list are evaluated from left to right, and both corners are already
      // read, so the element number is taken from its place after them.
      c = {lo.x, lo.y, hi.x, hi.y, r.number<uint16_t>()};
    }
  }
  d.io_columns.resize(r.count(4));
  for (int32_t& c : d.io_columns) c = r.number<int32_t>();
  d.width = r.number<int16_t>();
  d.height = r.number<int16_t>();
  const int16_t lx = r.number<int16_t>(), ly = r.number<int16_t>(), hx = r.number<int16_t>(), hy = r.number<int16_t>();
  d.region = PLEK::UI_DEVICE_BOX(lx, ly, hx, hy);
  if (r.count(8) != 2) throw ZTL::TIE_DESERIALIZE_FAILURE();
  rec.sectors.m_boundaries.resize(2);
  for (std::vector<int16_t>& list : rec.sectors.m_boundaries) {
    list.resize(r.count(2));
    for (int16_t& b : list) b = r.number<int16_t>();
  }
  rec.sectors.m_pairs.resize(r.count(4));
  for (auto& [x, y] : rec.sectors.m_pairs) {
    x = r.number<int16_t>();
    y = r.number<int16_t>();
  }
  // An empty group takes 34 bytes: 8 for the name, 4 for the type, 4 for the colour, 2 for the
  // flags and 8 each for the counts of items and info rows.
  rec.groups.resize(r.count(34));
  for (UI_GROUP& g : rec.groups) {
    g.name = r.text();
    g.property.type = r.number<int32_t>();
    g.property.color = r.number<uint32_t>();
    g.property.show_by_default = r.number<uint8_t>() != 0;
    g.property.can_toggle = r.number<uint8_t>() != 0;
    // An empty item takes 36 bytes: the counts of name, geometry, info and actions at 8 each, and
    // 4 for the colour.
    g.items.resize(r.count(36));
    for (PLEK::UI_ITEM& item : g.items) {
      item.name = r.text();
      // The shortest geometry is the tag byte with a point (two floats) or with an empty text (its
      // count), 1 + 8 = 9 bytes.
      const size_t n = r.count(9);
      item.data.reserve(n);
      for (size_t i = 0; i < n; ++i) item.data.push_back(read_geometry(r));
      item.info = r.rows();
      item.actions.resize(r.count(16));
      for (PLEK::UI_ACTION& a : item.actions) {
        a.command = r.text();
        a.description = r.text();
      }
      item.color = r.number<uint32_t>();
    }
    g.info = r.rows();
  }
  // Left-over bytes give an empty result, not an exception, so the load command reports them with
  // the same message as a foreign schema.
  if (!r.at_end()) return std::nullopt;
  return rec;
}

std::string tie_save_gz(const std::string& name, const DRAW_FILE_RECORD& record)
{
  return tie_save_gz(name, serialize_draw_file(record));
}

// Writes everything to a temporary beside the target and renames it only after a successful close.
// A failure before the rename therefore leaves an existing drawing file as it was.
std::string tie_save_gz(const std::string& name, const std::string& bytes)
{
  const std::string final_name = gz_file_name(name);
  // A temporary of its own ("<file>.tmp.<pid>.<n>"); what a killed write
  // left beside the file goes first.
  fio_remove_stale_temporaries_of(FIO_PATH(final_name));
  const std::string temporary = fio_temporary_path_for(FIO_PATH(final_name));
  {
    ZTL_ZOFSTREAM out(temporary, ZTL_ZSTREAM_WRITE, true);
    if (!out.is_open()) return out.error().empty() ? "cannot create the file" : out.error();
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream is closed explicitly so that its result can be checked before the rename; leaving
    // that to the destructor would lose the error.
    if (!out.close()) {
      std::remove(temporary.c_str());
      return out.error().empty() ? "cannot write the file" : out.error();
    }
  }
  if (std::rename(temporary.c_str(), final_name.c_str()) != 0) {
    std::remove(temporary.c_str());
    return "cannot rename the written file into place";
  }
  return "";
}

std::optional<DRAW_FILE_RECORD> tie_load_gz(const std::string& name) { return tie_load_gz_file(gz_file_name(name)); }

// Opening or reading problems give an empty result, but the exceptions of deserialize_draw_file
// pass through, so a caller has to expect both.
std::optional<DRAW_FILE_RECORD> tie_load_gz_file(const std::string& path)
{
  ZTL_ZIFSTREAM in(path);
  std::string bytes;
  if (!in.is_open() || !in.read_all(bytes)) return std::nullopt;
  return deserialize_draw_file(bytes);
}

bool is_gzip_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  // The casts matter where char is signed: 0x8b would then read as a negative number and never
  // compare equal. A file of fewer than two bytes fails the read and answers false.
  return in && in.read(magic, 2) && static_cast<unsigned char>(magic[0]) == 0x1f &&
         static_cast<unsigned char>(magic[1]) == 0x8b;
}

// ------------------------------------------------------------ dump

int plek_fitter_draw_dump(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_dump);
  if (!require_design_and_device(interp)) return TCL_ERROR;
  std::string file = args.get_one_arg_pos_option(0);
  if (file.empty()) file = "fitter_draw.json";
  const std::string prefix = args.get_one_arg_option(PLEK_ARG_group_name);
  std::string error;
  if (args.get_enum_arg_option(PLEK_ARG_format) == PLEK_VAL_gz) {
    DRAW_STATE& state = get_draw_state();
    const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
    std::vector<UI_GROUP> placement;
    if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
      placement = get_partition_placement_groups(*device->get_die_info()->get_place_info(), *design);
    for (UI_GROUP& group : state.groups) group.name = safe_format("{}{}", prefix, group.name);
    DRAW_FILE_RECORD record{state.device, current_sector_transform(),
                            merge_ui_groups(std::move(placement), state.groups, false)};
    error = tie_save_gz(file, record);
    // Takes over the name actually written, so that the error message below names the file with
    // its ".gz".
    file = gz_file_name(file);
  } else {
    error = write_draw_json_file(file, prefix);
  }
  if (!error.empty()) {
    obik_error_msg_impl(interp, "Error: cannot write the drawing file %s: %s", file.c_str(), error.c_str());
    return TCL_ERROR;
  }
  return TCL_OK;
}

// ------------------------------------------------------------ load

namespace {

std::string last_path_component(const std::string& name)
{
  // Accepts both kinds of separator: "a/b.json" and "a\b.json" both give "b.json". A name that
  // ends in a separator gives an empty text.
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Why a drawing file cannot be read as a file at all ("" when it can be tried).
std::string unreadable_file_problem(const std::string& path)
{
  std::error_code ec;
  // The error_code overload does not throw. A missing path counts as no directory and passes, so
  // the later attempt to open it reports the problem.
  if (std::filesystem::is_directory(path, ec)) return safe_format("the drawing file {} is a folder, not a file", path);
  return "";
}

// Adds one JSON drawing file to the document, or says why it cannot.
std::string read_json_drawing(const std::string& file, nlohmann::json& document)
{
  if (std::string problem = unreadable_file_problem(file); !problem.empty()) return problem;
  std::ifstream in(file);
  if (!in) return safe_format("cannot open the drawing file {}", file);
  nlohmann::json next;
  try {
    // The arguments mean no callback, exceptions on a syntax error and no tolerance for comments;
    // the handlers below turn the exceptions into the returned reason.
    next = nlohmann::json::parse(in, nullptr, true, false);
    if (document.is_object() && document.contains("device")) {
      if (!next.is_object()) return safe_format("the drawing file {} holds no JSON object", file);
      // The device already in the document stays in force; without the erase, the update would let
      // a later file overwrite it.
      next.erase("device");
      document.update(next, true);
    } else {
      document = std::move(next);
    }
  } catch (const nlohmann::json::exception& e) {
    PLEK_DEBUG("Unable to parse json file");
    return safe_format("the drawing file {} is not a JSON drawing ({})", file, e.what());
  } catch (const std::exception& e) {
    PLEK_DEBUG("Unable to parse json file");
    return safe_format("the drawing file {} cannot be read ({})", file, e.what());
  }
  return "";
}

// Adds one compressed drawing file (read at exactly `path`) to the document,
// or says why it cannot.
std::string read_gz_drawing(const std::string& path, nlohmann::json& document)
{
  if (std::string problem = unreadable_file_problem(path); !problem.empty()) return problem;
  std::optional<DRAW_FILE_RECORD> record;
  try {
    // There are three ways to fail: a premature end or bad value, an absurd count, and an empty
    // result for an unreadable file, another schema or left-over bytes. Each gets its own message.
    record = tie_load_gz_file(path);
  } catch (const ZTL::TIE_DESERIALIZE_FAILURE&) {
    return safe_format("the drawing file {} ends early or is damaged", path);
  } catch (const std::length_error&) {
    return safe_format("the drawing file {} is damaged", path);
  }
  if (!record) return safe_format("the file {} cannot be read or is no drawing file of this version", path);
  // Device and sectors come from the record only while the document has no device yet; from later
  // files only the groups are added.
  if (!document.is_object() || !document.contains("device")) {
    add_device_json(document, record->device);
    add_sectors_json(document, record->sectors);
  }
  for (const UI_GROUP& group : record->groups) {
    nlohmann::json value;
    PLEK::to_json(value, group);
    // Indexing creates missing keys as null, and push_back turns a null into an array, so the
    // first group needs no preparation.
    document["groups"]["other"].push_back(std::move(value));
  }
  return "";
}

// The combined document of the drawing files, or the reason there is none.
// With the format auto, a file that starts as a gzip stream is read as a
// compressed drawing file and any other as JSON.
std::string read_drawings(const std::vector<std::string>& files, int format, nlohmann::json& document)
{
  // Files are read in the given order, which decides whose device is kept, and the first failure
  // ends the loop.
  for (const std::string& file : files) {
    std::string error;
    if (format == PLEK_VAL_gz)
      error = read_gz_drawing(gz_file_name(file), document);
    else if (format != PLEK_VAL_json && is_gzip_file(file))
      error = read_gz_drawing(file, document);
    else
      error = read_json_drawing(file, document);
    if (!error.empty()) return error;
  }
  return "";
}

}  // namespace

int plek_fitter_draw_load(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  PLEK_DRAW_ARGS(fitter_draw_load);
  const std::vector<std::string> files = args.get_mult_arg_pos_option();
  if (files.empty()) {
    obik_error_msg_impl(interp, "%s", "Error: no drawing file given");
    return TCL_ERROR;
  }
  const bool gz = args.get_enum_arg_option(PLEK_ARG_format) == PLEK_VAL_gz;
  // What killed writes of these files left beside them goes.
  for (const std::string& file : files) fio_remove_stale_temporaries_of(FIO_PATH(gz ? gz_file_name(file) : file));
  nlohmann::json document;
  const std::string error = read_drawings(files, args.get_enum_arg_option(PLEK_ARG_format), document);
  if (!error.empty()) {
    obik_error_msg_impl(interp, "Error: %s", error.c_str());
    return TCL_ERROR;
  }
  if (!eco_report_name()) {
    obik_error_msg_impl(interp, "%s", "Error: no report to show the drawing in: open a project first");
    return TCL_ERROR;
  }
  const std::string folder_name = args.is_option_specified_by_user(PLEK_ARG_report_name)
                                      ? args.get_one_arg_option(PLEK_ARG_report_name)
                                      : std::string(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME);
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(folder_name.c_str(), true);
  std::string content;
  try {
    // A compressed file stores its texts as raw bytes that the reader does not check for valid
    // UTF-8. The strict handler throws on such text instead of replacing or dropping it.
    content = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    obik_error_msg_impl(interp, "Error: the drawing holds text that is not valid UTF-8 (%s)", e.what());
    return TCL_ERROR;
  }
  std::string name;
  // Joins the bare file names with blanks: "a/x.json" and "b/y.gz" give "x.json y.gz Direct Read".
  for (const std::string& file : files) name += (name.empty() ? "" : " ") + last_path_component(file);
  name += " Direct Read";
  // The name depends only on the file names, so loading the same files again meets the object of
  // the previous load, which has to make way for the new one.
  folder->remove_object(name);
  folder->add_object(
      std::make_unique<WEP_INTERACTIVE_REPORT_DATA_OBJECT>(name, std::move(content), "json", "wyn_interactive_report"));
  tarp_reload_report(name);
  return TCL_OK;
}
