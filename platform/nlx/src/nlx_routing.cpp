// Routing records: storage, writers, edits and lookups.
#include "nlx/nlx_routing.h"

#include <algorithm>
#include <fmt/format.h>

#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"

namespace {
// The slot is a function-local static handed out by reference, so the getter and the setter below
// share one pointer, which starts as null.
NLX_RE_ROUTING_LISTENER*& listener_slot()
{
  static NLX_RE_ROUTING_LISTENER* l = nullptr;
  return l;
}
enum WORD { W_ELEMENT = 0, W_FIRST_CHILD = 1, W_BACK = 2, W_NEXT = 3, W_PARENT = 4 };
}  // namespace

// While an aside read is active the listener is hidden, not removed: writes made then go
// unreported, and the slot keeps its pointer for afterwards.
NLX_RE_ROUTING_LISTENER* nlx_re_routing_listener() { return NLX_ASIDE_READ::active() ? nullptr : listener_slot(); }
void nlx_set_re_routing_listener(NLX_RE_ROUTING_LISTENER* l) { listener_slot() = l; }

// The listener is looked up at the moment of the call, and the arguments are not evaluated when
// there is none. The do/while makes the macro one statement, so it can stand in an unbraced if.
#define NLX_NOTIFY(call)                            \
  do {                                              \
    if (auto* l_ = nlx_re_routing_listener()) l_->call; \
  } while (0)

// -------------------------------------------------------------- port refs

bool NLX_RE_ROUTING_PORT_REF::is_output_atom_port() const
{
  // The id is checked for sign before it is cast to size_t; a negative one would otherwise turn
  // into a huge index.
  return m_routing && m_port_id >= 0 && size_t(m_port_id) < m_routing->port_namespaces().size() &&
         m_routing->port_namespaces()[size_t(m_port_id)] == NLX_PORT_NS_OUTPUT;
}

bool NLX_RE_ROUTING_PORT_REF::is_input_atom_port() const
{
  return m_routing && m_port_id >= 0 && size_t(m_port_id) < m_routing->port_namespaces().size() &&
         m_routing->port_namespaces()[size_t(m_port_id)] == NLX_PORT_NS_INPUT;
}

// A port that is not an output is reported as an internal error here, while get_iterm answers null
// for a port that is not an input. The namespace check has to come before the cast, because the
// ports array holds plain terms and the namespace tells which derived type one has.
NLX_ATOM_OTERM* NLX_RE_ROUTING_PORT_REF::get_oterm() const
{
  if (!m_routing || m_routing->ports().size() != m_routing->port_info().size())
    MSG_INTERNAL_ERROR::report("ports.size() == port_info.size()", "nlx_re_routing_detail_sys", __FILE__, __LINE__);
  if (!is_output_atom_port())
    MSG_INTERNAL_ERROR::report("port_info[port_id].is_output_atom_port()", "nlx_re_routing_detail_sys", __FILE__, __LINE__);
  return static_cast<NLX_ATOM_OTERM*>(m_routing->ports()[size_t(m_port_id)]);
}

NLX_ATOM_ITERM* NLX_RE_ROUTING_PORT_REF::get_iterm() const
{
  if (!is_input_atom_port()) return nullptr;
  return static_cast<NLX_ATOM_ITERM*>(m_routing->ports()[size_t(m_port_id)]);
}

// ------------------------------------------------------------------ basics

NLX_RE_ROUTING::NLX_RE_ROUTING() = default;
NLX_RE_ROUTING::~NLX_RE_ROUTING() = default;

void NLX_RE_ROUTING::require_netlist() const
{
  if (!m_netlist) MSG_INTERNAL_ERROR::report("m_atom_netlist", "nlx_re_routing_sys", __FILE__, __LINE__);
}

// Two records share a byte, the even one in the low half and the odd one in the high half. Record
// 5 reads byte 2 and shifts it right by 4. An id outside the stored flags reads as 0.
uint8_t NLX_RE_ROUTING::get_port_flags(int32_t r) const
{
  if (r < 0 || size_t(r) / 2 >= m_flags.size()) return 0;
  uint8_t b = m_flags[size_t(r) / 2];
  return (r % 2 == 0) ? (b & 0x0F) : (b >> 4);
}

uint32_t NLX_RE_ROUTING::get_dorlet_id(int32_t r) const
{
  if (m_dorlets.empty()) return 0;  // a design on one die: no hashing per record
  auto it = m_dorlets.find(r);
  return it == m_dorlets.end() ? 0 : it->second;
}

// The twin is kept as a distance from r in the port info: record 10 with offset 4 has twin 14.
// Distances that do not fit are marked TWIN_OVERFLOW and looked up by record id. Returns -1 if r
// is not a split record with a valid port, and throws std::out_of_range when the overflow entry is
// absent; erase_record catches that.
int32_t NLX_RE_ROUTING::get_split_twin(int32_t r) const
{
  if (!is_split_record(r) || !is_valid_id(r)) return -1;
  int32_t pid = raw_element(r);
  if (pid < 0 || size_t(pid) >= m_port_info.size()) return -1;
  int16_t off = m_port_info[size_t(pid)].twin_offset;
  if (off == TWIN_OVERFLOW) {
    auto it = m_twin_overflow.find(r);
    if (it == m_twin_overflow.end()) throw std::out_of_range("Key not found");
    return it->second;
  }
  return r + off;
}

// ----------------------------------------------------------------- writers

// A record's share of the free list's marks: taken away before it is
// written, given again after.
void NLX_RE_ROUTING::free_marks_leave(int32_t r, const RECORD& rec)
{
  // A back link of -1 is what makes a record free; a used one points at itself or at a sibling.
  // Used records have no share in these marks.
  if (rec.back_link != -1) return;
  FREE_LIST_MARKS& m = m_free_marks;
  --m.free_total;
  const int32_t next = rec.next_sibling;
  if (!is_valid_id(next)) return;
  // A count at its ceiling may stand for more records than it can hold, so taking one away leaves
  // a number that can't be relied on.
  if (m.named_count[size_t(next)] == UINT8_MAX) m.exact = false;
  --m.named_count[size_t(next)];
  // XOR undoes itself, so a record is taken out without knowing the others. If 4 and 9 both name
  // 7, the mark is 4 ^ 9 = 13; when 9 leaves, 13 ^ 9 = 4 remains, the one record still naming 7.
  m.named_by[size_t(next)] ^= r;
}

void NLX_RE_ROUTING::free_marks_enter(int32_t r, const RECORD& rec)
{
  if (rec.back_link != -1) return;
  FREE_LIST_MARKS& m = m_free_marks;
  ++m.free_total;
  const int32_t next = rec.next_sibling;
  // The place of a record made free: one more than its next one's (a next
  // one that is used or outside the array leaves it unknown).
  if (next == -1)
    m.place[size_t(r)] = 0;
  else if (is_valid_id(next) && m_records[size_t(next)].back_link == -1 && m.place[size_t(next)] >= 0)
    m.place[size_t(r)] = m.place[size_t(next)] + 1;
  else
    m.place[size_t(r)] = -1;
  // The end of the list, or a next id outside the array, has no slot in which to count this
  // record.
  if (!is_valid_id(next)) return;
  if (m.named_count[size_t(next)] == UINT8_MAX)
    m.exact = false;
  else
    ++m.named_count[size_t(next)];
  m.named_by[size_t(next)] ^= r;
}

// Drops the marks as a whole. While valid is false, write_record_to no longer collects written
// roots.
void NLX_RE_ROUTING::root_marks_drop() const
{
  ROOT_CHAIN_MARKS& m = m_root_marks;
  m.valid = false;
  m.order = {};
  m.place = {};
  m.written = {};
}

// Computes the free list's marks afresh from the records and the header, instead of step by step
// as the enter and leave pair does. The root chain's marks are dropped too, since they may
// describe records that have been replaced.
void NLX_RE_ROUTING::free_marks_rebuild()
{
  root_marks_drop();
  FREE_LIST_MARKS& m = m_free_marks;
  const size_t n = m_records.size();
  m.place.assign(n, -1);
  m.named_by.assign(n, 0);
  m.named_count.assign(n, 0);
  m.free_total = 0;
  m.exact = true;
  for (size_t r = 0; r < n; ++r) {
    const RECORD& rec = m_records[r];
    if (rec.back_link != -1) continue;
    ++m.free_total;
    if (!is_valid_id(rec.next_sibling)) continue;
    uint8_t& count = m.named_count[size_t(rec.next_sibling)];
    if (count == UINT8_MAX)
      m.exact = false;
    else
      ++count;
    m.named_by[size_t(rec.next_sibling)] ^= int32_t(r);
  }
  // Places along the list from its head (a broken list keeps -1 where the
  // walk stops making sense; the checks refuse it).
  std::vector<int32_t> chain;
  // The size limit ends the walk if the list runs in a circle; without it a looped list would
  // never stop.
  for (int32_t f = m_header.free_head; is_valid_id(f) && m_records[size_t(f)].back_link == -1 && chain.size() < n;
       f = m_records[size_t(f)].next_sibling)
    chain.push_back(f);
  // Places count from the tail, as in free_marks_enter: for a list 5, 2, 8 they are 2, 1 and 0. A
  // record put on the front then gets its place without renumbering the rest.
  for (size_t i = 0; i < chain.size(); ++i) m.place[size_t(chain[i])] = int32_t(chain.size() - 1 - i);
}

void NLX_RE_ROUTING::write_record(int32_t r, const RECORD& rec) { write_record_to(r, rec, nlx_re_routing_listener()); }

// Record changes after creation pass through here, which keeps the marks, the change counter and
// the listener in step. Writing equal contents does nothing and isn't reported. The listener is
// passed in so that a caller writing many records looks it up once.
void NLX_RE_ROUTING::write_record_to(int32_t r, const RECORD& rec, NLX_RE_ROUTING_LISTENER* listener)
{
  RECORD old = m_records[size_t(r)];
  if (old == rec) return;
  // The old share must go before the record is overwritten and the new one come after, as both are
  // worked out from the record's contents.
  free_marks_leave(r, old);
  m_records[size_t(r)] = rec;
  free_marks_enter(r, rec);
  if (m_root_marks.valid) {
    // A free record also has parent -1, so the back link is needed to tell it from a root. Testing
    // both old and new catches a record that becomes a root as well as one that stops being one.
    auto is_root = [](const RECORD& x) { return x.back_link != -1 && x.parent == -1; };
    if (is_root(old) || is_root(rec)) m_root_marks.written.insert(r);
  }
  note_change();
  if (listener) listener->on_record_written(this, r, old, rec);
}

// New records start out free but are not on the free list: the header is left alone, and the
// caller must write them before they count as used. The arrays are grown for the whole batch
// first, so a listener already sees the final record count at the first call.
void NLX_RE_ROUTING::append_records(size_t n, NLX_RE_ROUTING_LISTENER* listener)
{
  const size_t from = m_records.size();
  m_records.resize(from + n, RECORD{-1, -1, -1, -1, -1});
  // One byte serves two records, hence the rounding up: 5 records need 3 bytes.
  m_flags.resize((m_records.size() + 1) / 2, 0);
  m_free_marks.place.resize(m_records.size(), -1);
  m_free_marks.named_by.resize(m_records.size(), 0);
  m_free_marks.named_count.resize(m_records.size(), 0);
  for (size_t r = from; r < m_records.size(); ++r) {
    free_marks_enter(int32_t(r), m_records[r]);
    note_change();
    if (listener) listener->on_record_appended(this, int32_t(r));
  }
}

int32_t NLX_RE_ROUTING::append_record()
{
  int32_t r = record_count();
  m_records.push_back(RECORD{-1, -1, -1, -1, -1});
  m_flags.resize((m_records.size() + 1) / 2, 0);
  m_free_marks.place.push_back(-1);
  m_free_marks.named_by.push_back(0);
  m_free_marks.named_count.push_back(0);
  // The marks arrays must already have a slot for r, since entering a free record with no next one
  // sets its place to 0.
  free_marks_enter(r, m_records.back());
  note_change();
  NLX_NOTIFY(on_record_appended(this, r));
  return r;
}

void NLX_RE_ROUTING::write_header(const NLX_RE_ROUTING_HEADER& h)
{
  if (h == m_header) return;
  NLX_RE_ROUTING_HEADER old = m_header;
  m_header = h;
  NLX_NOTIFY(on_header_written(this, old, h));
}

// Info, term and namespace are three parallel arrays indexed by the port id, so they must grow
// together. The id is the size before the push.
int32_t NLX_RE_ROUTING::append_port(const PORT_INFO& info, NLX_ATOM_TERM* term, uint8_t ns)
{
  int32_t pid = int32_t(m_port_info.size());
  m_port_info.push_back(info);
  m_ports.push_back(term);
  m_port_ns.push_back(ns);
  NLX_NOTIFY(on_port_appended(this, pid));
  return pid;
}

void NLX_RE_ROUTING::write_port_info(int32_t pid, const PORT_INFO& info)
{
  PORT_INFO old = m_port_info[size_t(pid)];
  if (old == info) return;
  m_port_info[size_t(pid)] = info;
  NLX_NOTIFY(on_port_written(this, pid, old, info));
}

void NLX_RE_ROUTING::write_split(int32_t r, bool on)
{
  bool old = m_split.test(size_t(r));
  if (old == on) return;
  m_split.set(size_t(r), on);
  NLX_NOTIFY(on_split_written(this, r, old, on));
}

void NLX_RE_ROUTING::write_flags(int32_t r, uint8_t nibble)
{
  nibble &= 0x0F;
  uint8_t old = get_port_flags(r);
  if (old == nibble) return;
  if (size_t(r) / 2 >= m_flags.size()) m_flags.resize(size_t(r) / 2 + 1, 0);
  uint8_t& b = m_flags[size_t(r) / 2];
  // The other half of the byte belongs to the neighbouring record and is kept. Writing 0xA for
  // record 5 keeps the low half of byte 2 and puts 0xA0 in the high half.
  b = (r % 2 == 0) ? uint8_t((b & 0xF0) | nibble) : uint8_t((b & 0x0F) | (nibble << 4));
  NLX_NOTIFY(on_flags_written(this, r, old, nibble));
}

void NLX_RE_ROUTING::write_twin_overflow(int32_t r, std::optional<int32_t> twin)
{
  std::optional<int32_t> old;
  if (auto it = m_twin_overflow.find(r); it != m_twin_overflow.end()) old = it->second;
  // Comparing optionals covers both cases of no change: the same twin written again, and an erase
  // where there was no entry.
  if (old == twin) return;
  if (twin)
    m_twin_overflow[r] = *twin;
  else
    m_twin_overflow.erase(r);
  NLX_NOTIFY(on_twin_overflow_written(this, r, old, twin));
}

// Zero is stored as the absence of an entry, which is what get_dorlet_id returns for a record not
// in the map. The map therefore stays empty as long as no record has a nonzero id.
void NLX_RE_ROUTING::write_dorlet(int32_t r, uint32_t d)
{
  uint32_t old = get_dorlet_id(r);
  if (old == d) return;
  if (d)
    m_dorlets[r] = d;
  else
    m_dorlets.erase(r);
  NLX_NOTIFY(on_dorlet_written(this, r, old, d));
}

// Writing -1 removes the entry. The listener gets the old and the new record, enough to set the
// map back.
void NLX_RE_ROUTING::source_map_set(const NLX_ATOM_OTERM* o, int32_t r)
{
  if (!o) return;
  int32_t old = raw_source_record(o);
  if (old == r) return;
  if (r == -1)
    m_sources.erase(o);
  else
    m_sources[o] = r;
  NLX_NOTIFY(on_source_map_written(this, o, old, r));
}

void NLX_RE_ROUTING::sink_map_insert(const NLX_ATOM_ITERM* i, int32_t r, size_t pos)
{
  if (!i) return;
  SINK_LIST& l = m_sinks[i];
  // A position past the end means append, and the listener is told the position really used.
  pos = std::min(pos, l.size());
  l.insert(l.begin() + long(pos), r);
  NLX_NOTIFY(on_sink_map_inserted(this, i, pos, r));
}

void NLX_RE_ROUTING::restore_sink_map_insert(const NLX_ATOM_ITERM* i, size_t pos, int32_t r) { sink_map_insert(i, r, pos); }

void NLX_RE_ROUTING::restore_sink_map_erase(const NLX_ATOM_ITERM* i, size_t pos, int32_t r)
{
  auto it = m_sinks.find(i);
  MSG_ASSERT(it != m_sinks.end() && pos < it->second.size() && it->second[pos] == r, "nlx_re_routing");
  sink_map_erase(i, r);
}

// Takes back the newest record. Ids are indexes into the arrays, so removing one from the middle
// would renumber those after it.
void NLX_RE_ROUTING::restore_pop_record(int32_t r)
{
  MSG_ASSERT(r + 1 == record_count(), "nlx_re_routing");
  // Flags must be cleared by hand because the byte may outlive the record: dropping record 5
  // leaves byte 2 in place for record 4, and a later record 5 would find the old flags in it.
  write_split(r, false);
  write_flags(r, 0);
  free_marks_leave(r, m_records.back());
  // A record the root chain's marks name goes with them.
  if (m_root_marks.valid && (m_root_marks.place.contains(r) || m_root_marks.written.contains(r))) root_marks_drop();
  // Free records naming the one dropped now name a record outside the array.
  if (m_free_marks.named_count.back() != 0) m_free_marks.exact = false;
  m_free_marks.place.pop_back();
  m_free_marks.named_by.pop_back();
  m_free_marks.named_count.pop_back();
  m_records.pop_back();
  m_flags.resize((m_records.size() + 1) / 2);
  if (m_split.size() > m_records.size()) m_split.resize(m_records.size());
  note_change();
}

void NLX_RE_ROUTING::restore_pop_port(int32_t port_id)
{
  MSG_ASSERT(size_t(port_id) + 1 == m_port_info.size(), "nlx_re_routing");
  auto it = m_port_of_term.find(m_ports.back());
  // The term may be mapped to another port, as dedicated_port adds ports without entering them in
  // the map; such an entry must stay.
  if (it != m_port_of_term.end() && it->second == port_id) m_port_of_term.erase(it);
  m_port_info.pop_back();
  m_ports.pop_back();
  m_port_ns.pop_back();
}

void NLX_RE_ROUTING::sink_map_erase(const NLX_ATOM_ITERM* i, int32_t r)
{
  auto it = m_sinks.find(i);
  if (it == m_sinks.end()) return;
  SINK_LIST& l = it->second;
  auto pos = std::find(l.begin(), l.end(), r);
  if (pos == l.end()) return;
  // The position is taken before the erase invalidates the iterator. It goes to the listener so
  // that the record can be put back at the same place in the list.
  size_t p = size_t(pos - l.begin());
  l.erase(pos);
  // An empty list is not kept. The reference l is dead after this, so the call below uses only the
  // saved values.
  if (l.empty()) m_sinks.erase(it);
  NLX_NOTIFY(on_sink_map_erased(this, i, p, r));
}

// --------------------------------------------------------- tree plumbing

void NLX_RE_ROUTING::set_word(int32_t r, int word, int32_t v)
{
  RECORD rec = m_records[size_t(r)];
  switch (word) {
    case W_ELEMENT: rec.element = v; break;
    case W_FIRST_CHILD: rec.first_child = v; break;
    case W_BACK: rec.back_link = v; break;
    case W_NEXT: rec.next_sibling = v; break;
    default: rec.parent = v; break;
  }
  write_record(r, rec);
}

// Takes the head of the free list, or appends when the list is empty. The result is used but
// belongs to no parent or root chain yet, so the caller must link it.
int32_t NLX_RE_ROUTING::alloc_record(int32_t element)
{
  int32_t r;
  if (m_header.free_head != -1) {
    r = m_header.free_head;
    NLX_RE_ROUTING_HEADER h = m_header;
    // The next free record has to be read now: the write below resets next_sibling to -1.
    h.free_head = m_records[size_t(r)].next_sibling;
    h.free_count -= 1;
    write_header(h);
  } else {
    r = append_record();
  }
  // The back link to itself marks the record as used and as the only one in its sibling chain.
  write_record(r, RECORD{element, -1, r, -1, -1});
  return r;
}

// Puts the record at the head of the free list. It must already be out of its sibling chain, as
// neighbours are not touched. Split mark, flags, twin and dorlet are cleared first, so the next
// user of the id doesn't inherit them.
void NLX_RE_ROUTING::free_record(int32_t r)
{
  write_split(r, false);
  write_flags(r, 0);
  write_twin_overflow(r, std::nullopt);
  write_dorlet(r, 0);
  // Written before the header, because it needs the old head as its next record.
  write_record(r, RECORD{-1, -1, -1, m_header.free_head, -1});
  NLX_RE_ROUTING_HEADER h = m_header;
  h.free_head = r;
  h.free_count += 1;
  write_header(h);
}

// Sibling chains end with -1 going forward, but the first one's back link names the last, so
// appending needs no walk. With children 4 and 7, adding 9 sets next of 7 to 9, back of 4 to 9 and
// back of 9 to 7.
void NLX_RE_ROUTING::link_child_last(int32_t p, int32_t r)
{
  RECORD rec = m_records[size_t(r)];
  int32_t c = raw_first_child(p);
  if (c == -1) {
    set_word(p, W_FIRST_CHILD, r);
    rec.back_link = r;
  } else {
    int32_t last = raw_back_link(c);
    set_word(last, W_NEXT, r);
    set_word(c, W_BACK, r);
    rec.back_link = last;
  }
  rec.next_sibling = -1;
  rec.parent = p;
  write_record(r, rec);
}

// Same scheme as for children, with the header in the place of the parent. The header also holds
// the last root, and both ends must agree with the chain when it is written.
void NLX_RE_ROUTING::link_root_last(int32_t r)
{
  RECORD rec = m_records[size_t(r)];
  NLX_RE_ROUTING_HEADER h = m_header;
  if (h.first_root == -1) {
    rec.back_link = r;
    h.first_root = h.last_root = r;
  } else {
    int32_t last = h.last_root;
    set_word(last, W_NEXT, r);
    set_word(h.first_root, W_BACK, r);
    rec.back_link = last;
    h.last_root = r;
  }
  rec.next_sibling = -1;
  rec.parent = -1;
  write_record(r, rec);
  write_header(h);
}

// Takes r with its whole subtree out of its sibling chain. Its own children stay attached.
// Afterwards r is a used record that no chain holds, so the caller has to link it again or free
// it.
void NLX_RE_ROUTING::unlink(int32_t r)
{
  RECORD rec = m_records[size_t(r)];
  int32_t p = rec.parent;
  NLX_RE_ROUTING_HEADER h = m_header;
  int32_t first = p != -1 ? raw_first_child(p) : h.first_root;
  int32_t last = raw_back_link(first);
  if (r == first) {
    int32_t nf = rec.next_sibling;
    if (p != -1)
      set_word(p, W_FIRST_CHILD, nf);
    else
      h.first_root = nf;
    // The new first one inherits the link to the last. With two siblings the last is nf itself,
    // which then points at itself as a lone record should.
    if (nf != -1)
      set_word(nf, W_BACK, last);
    else if (p == -1)
      h.last_root = -1;
  } else {
    int32_t prev = rec.back_link;
    set_word(prev, W_NEXT, rec.next_sibling);
    if (rec.next_sibling != -1) {
      set_word(rec.next_sibling, W_BACK, prev);
    } else {
      // When r was the last one, the first one's back link must move to the record before it, or
      // the next append would hang on to a record that has left.
      set_word(first, W_BACK, prev);
      if (p == -1) h.last_root = prev;
    }
  }
  write_header(h);
  rec = m_records[size_t(r)];
  rec.parent = -1;
  rec.next_sibling = -1;
  rec.back_link = r;
  write_record(r, rec);
}

// Puts new_r in old_r's place and hangs old_r below it. With children 4, 7, 9 and new record 12
// over 7, the chain becomes 4, 12, 9 and 7 is the only child of 12. The new record must not be
// linked anywhere yet, and its first child is overwritten.
void NLX_RE_ROUTING::replace_in_siblings(int32_t old_r, int32_t new_r)
{
  RECORD o = m_records[size_t(old_r)];
  int32_t p = o.parent;
  NLX_RE_ROUTING_HEADER h = m_header;
  int32_t first = p != -1 ? raw_first_child(p) : h.first_root;
  RECORD n = m_records[size_t(new_r)];
  n.parent = p;
  n.next_sibling = o.next_sibling;
  // A lone record points back at itself, so copying its link would leave new_r naming its own
  // child. Otherwise the old link is right: the previous sibling, or the last one if old_r is
  // first.
  n.back_link = (old_r == first && o.back_link == old_r) ? new_r : o.back_link;
  write_record(new_r, n);
  if (old_r == first) {
    if (p != -1)
      set_word(p, W_FIRST_CHILD, new_r);
    else
      h.first_root = new_r;
  } else {
    set_word(o.back_link, W_NEXT, new_r);
  }
  if (o.next_sibling != -1) {
    set_word(o.next_sibling, W_BACK, new_r);
  } else {
    // Old_r was last, so the first one's back link has to name new_r. If old_r was also the first,
    // new_r already points at itself.
    if (old_r != first) set_word(first, W_BACK, new_r);
    if (p == -1) h.last_root = new_r;
  }
  write_header(h);
  // The old record becomes the new one's only child.
  set_word(new_r, W_FIRST_CHILD, old_r);
  RECORD moved = m_records[size_t(old_r)];
  moved.parent = new_r;
  moved.next_sibling = -1;
  moved.back_link = old_r;
  write_record(old_r, moved);
}

// Climbs from r towards the top, so the cost is the depth and not the size of the subtree. A
// record counts as inside its own subtree. The guard ends the climb should the parent links form a
// circle.
bool NLX_RE_ROUTING::is_in_subtree(int32_t r, int32_t root) const
{
  for (int32_t x = r, guard = 0; x != -1 && guard <= record_count(); x = raw_parent(x), ++guard)
    if (x == root) return true;
  return false;
}

// Gives the term's shared port, adding one at first use. A remembered id is used again only if it
// is in range, still holds this term and has the same logical port; otherwise a new port replaces
// it in the map.
int32_t NLX_RE_ROUTING::port_for_term(NLX_ATOM_TERM* t)
{
  const NLX_ATOM_LOGICAL_PORT lp(t);
  auto it = m_port_of_term.find(t);
  if (it != m_port_of_term.end()) {
    int32_t pid = it->second;
    if (pid >= 0 && size_t(pid) < m_port_info.size() && m_ports[size_t(pid)] == t &&
        m_port_info[size_t(pid)].logical_port() == lp)
      return pid;
  }
  int32_t pid = dedicated_port(t, lp);
  m_port_of_term[t] = pid;
  return pid;
}

int32_t NLX_RE_ROUTING::dedicated_port(NLX_ATOM_TERM* t) { return dedicated_port(t, NLX_ATOM_LOGICAL_PORT(t)); }

// Adds a new port even if the term already has one, and leaves the term's map alone. Split records
// depend on this: the twin offset lives in the port info, so two records on one port could not
// have different offsets.
int32_t NLX_RE_ROUTING::dedicated_port(NLX_ATOM_TERM* t, const NLX_ATOM_LOGICAL_PORT& lp)
{
  PORT_INFO info{lp.atom_id, lp.port_id, int16_t(lp.literal_index), 0};
  return append_port(info, t, t->is_input() ? NLX_PORT_NS_INPUT : NLX_PORT_NS_OUTPUT);
}

// Sets one direction only, so make_split_pair calls it twice. From 10 to 14 the offset is 4; from
// 10 to 40000 it would be 39990, too much for 16 bits, and the twin goes to the overflow map. The
// direct case erases an older overflow entry.
void NLX_RE_ROUTING::set_twin(int32_t a, int32_t b)
{
  int32_t pid = raw_element(a);
  MSG_ASSERT(pid >= 0 && size_t(pid) < m_port_info.size(), "nlx_re_routing");
  PORT_INFO info = m_port_info[size_t(pid)];
  // Subtracted in 64 bits so that the difference can't overflow before the range is tested.
  int64_t off = int64_t(b) - int64_t(a);
  if (off > -32768 && off <= 32767) {
    info.twin_offset = int16_t(off);
    write_twin_overflow(a, std::nullopt);
  } else {
    info.twin_offset = TWIN_OVERFLOW;
    write_twin_overflow(a, b);
  }
  write_port_info(pid, info);
}

// Must run before the record is freed, because the term is found through its element. Virtual
// records and routing elements have no port and return early.
void NLX_RE_ROUTING::forget_record_maps(int32_t r)
{
  int32_t pid = raw_element(r);
  if (pid < 0 || size_t(pid) >= m_ports.size()) return;
  NLX_ATOM_TERM* t = m_ports[size_t(pid)];
  if (!t) return;
  if (m_port_ns[size_t(pid)] == NLX_PORT_NS_OUTPUT) {
    auto* o = static_cast<NLX_ATOM_OTERM*>(t);
    // The term may have been given another source record meanwhile; that entry is left as it is.
    if (raw_source_record(o) == r) source_map_set(o, -1);
  } else if (m_port_ns[size_t(pid)] == NLX_PORT_NS_INPUT) {
    sink_map_erase(static_cast<NLX_ATOM_ITERM*>(t), r);
  }
}

// ------------------------------------------------------------------- edits

int32_t NLX_RE_ROUTING::insert_source(NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return -1;
  int32_t r = raw_source_record(oterm);
  if (is_used_record(r)) return r;
  r = alloc_record(port_for_term(oterm));
  link_root_last(r);
  source_map_set(oterm, r);
  return r;
}

// Adds a record at each call, without looking for an earlier one, so an input can have several
// sink records. Returns -1 for a null input or a parent that is not in use.
int32_t NLX_RE_ROUTING::insert_sink(int32_t parent, NLX_ATOM_ITERM* iterm, bool)
{
  if (!iterm || !is_used_record(parent)) return -1;
  int32_t r = alloc_record(port_for_term(iterm));
  link_child_last(parent, r);
  sink_map_insert(iterm, r);
  return r;
}

// The element -1 names neither a port nor a routing element, so there is no map to update.
int32_t NLX_RE_ROUTING::insert_virtual_sink(int32_t parent)
{
  if (!is_used_record(parent)) return -1;
  int32_t r = alloc_record(-1);
  link_child_last(parent, r);
  return r;
}

int32_t NLX_RE_ROUTING::insert_virtual_connection_as_parent(int32_t r)
{
  if (!is_used_record(r)) return -1;
  int32_t w = alloc_record(-1);
  replace_in_siblings(r, w);
  return w;
}

// ELEMENT_BIT sets the stored value apart from a port id, which is stored without it. Returns the
// new record, now between r and its former parent.
int32_t NLX_RE_ROUTING::insert_wire_as_parent(int32_t r, uint32_t element)
{
  if (!is_used_record(r)) return -1;
  int32_t w = alloc_record(int32_t(element | ELEMENT_BIT));
  replace_in_siblings(r, w);
  return w;
}

int32_t NLX_RE_ROUTING::append_child(int32_t r, uint32_t element)
{
  if (!is_used_record(r)) return -1;
  int32_t c = alloc_record(int32_t(element | ELEMENT_BIT));
  link_child_last(r, c);
  return c;
}

// Picks n ids in the order that repeated alloc_record calls would, but writes the header once.
// With free list 8, 3 and ten records, n = 3 gives 8, 3, 10. The picked records still hold their
// free contents, so the caller must write each. The result is a shared buffer that the next call
// overwrites.
const std::vector<int32_t>& NLX_RE_ROUTING::take_records(size_t n, NLX_RE_ROUTING_LISTENER* listener)
{
  std::vector<int32_t>& ids = m_route_ids;
  ids.clear();
  NLX_RE_ROUTING_HEADER h = m_header;
  const int32_t end = record_count();
  int32_t appended = end;
  for (size_t k = 0; k < n; ++k) {
    if (h.free_head != -1) {
      ids.push_back(h.free_head);
      // Following the links is sound only because no picked record has been written yet; a write
      // would replace the link to the next free one.
      h.free_head = m_records[size_t(h.free_head)].next_sibling;
      h.free_count -= 1;
    } else {
      ids.push_back(appended++);
    }
  }
  write_header(h);
  if (appended > end) append_records(size_t(appended - end), listener);
  return ids;
}

// Adds a path below r in one pass: with ids 8, 3, 10 it is r, 8, 3, 10 from top to bottom, and the
// sink, if given, is the last. Returns the bottom record, or -1 if r is not in use or there is
// nothing to add.
int32_t NLX_RE_ROUTING::append_route(int32_t r, std::span<const uint32_t> elements, std::span<const uint32_t> dorlets,
                                     NLX_ATOM_ITERM* iterm)
{
  const size_t n = elements.size() + (iterm ? 1 : 0);
  if (!is_used_record(r) || n == 0) return -1;
  NLX_RE_ROUTING_LISTENER* listener = nlx_re_routing_listener();
  // The sink's port before its record, which names it.
  const int32_t sink_port = iterm ? port_for_term(iterm) : -1;
  const std::vector<int32_t>& ids = take_records(n, listener);
  // The first record joins r's children last; each other one is the only
  // child of the one before it.
  const int32_t first = raw_first_child(r);
  // Read before the loop, as linking the first new record changes the end of r's chain.
  const int32_t last = first == -1 ? -1 : raw_back_link(first);
  for (size_t k = 0; k < n; ++k) {
    const int32_t x = ids[k];
    const int32_t element = k < elements.size() ? int32_t(elements[k] | ELEMENT_BIT) : sink_port;
    const int32_t child = k + 1 < n ? ids[k + 1] : -1;
    // The top record follows r's last child if there is one. The others, and a top record without
    // siblings, point at themselves.
    const int32_t back = k == 0 && first != -1 ? last : x;
    write_record_to(x, RECORD{element, child, back, -1, k == 0 ? r : ids[k - 1]}, listener);
    if (k == 0) {
      if (first == -1) {
        set_word(r, W_FIRST_CHILD, x);
      } else {
        set_word(last, W_NEXT, x);
        set_word(first, W_BACK, x);
      }
    }
    // The dorlet list may be shorter than the elements. Missing and zero entries need no write,
    // since a record without an entry reads as 0.
    if (k < elements.size() && k < dorlets.size() && dorlets[k]) write_dorlet(x, dorlets[k]);
  }
  if (iterm) sink_map_insert(iterm, ids.back());
  return ids.back();
}

// Builds the path from the sink upwards. With records {a, b} and ids 8, 3, 10, the sink is 8, a is
// 3 and b is 10, directly under r. The values are stored as given, without adding ELEMENT_BIT, so
// the caller passes complete element words. Returns the sink's record.
int32_t NLX_RE_ROUTING::insert_chain_above_sink(int32_t r, NLX_ATOM_ITERM* iterm, std::span<const int32_t> records,
                                                std::vector<int32_t>* made)
{
  if (!iterm || !is_used_record(r)) return -1;
  const size_t n = records.size() + 1;
  NLX_RE_ROUTING_LISTENER* listener = nlx_re_routing_listener();
  // The sink's port before its record, which names it.
  const int32_t sink_port = port_for_term(iterm);
  // The sink's record is the first taken.
  const std::vector<int32_t>& ids = take_records(n, listener);
  // Each record is the only child of the one above it; the top one joins
  // r's children last. Written in the order they were taken.
  const int32_t first = raw_first_child(r);
  const int32_t last = first == -1 ? -1 : raw_back_link(first);
  for (size_t k = 0; k < n; ++k) {
    const int32_t x = ids[k];
    const bool top = k + 1 == n;
    const int32_t element = k == 0 ? sink_port : records[k - 1];
    const int32_t child = k == 0 ? -1 : ids[k - 1];
    const int32_t back = top && first != -1 ? last : x;
    write_record_to(x, RECORD{element, child, back, -1, top ? r : ids[k + 1]}, listener);
  }
  if (first == -1) {
    set_word(r, W_FIRST_CHILD, ids.back());
  } else {
    set_word(last, W_NEXT, ids.back());
    set_word(first, W_BACK, ids.back());
  }
  sink_map_insert(iterm, ids.front());
  // Copied out, because ids is the buffer that the next take_records call clears.
  if (made) made->assign(ids.begin(), ids.end());
  return ids.front();
}

int32_t NLX_RE_ROUTING::insert_element_root(uint32_t element)
{
  int32_t r = alloc_record(int32_t(element | ELEMENT_BIT));
  link_root_last(r);
  return r;
}

bool NLX_RE_ROUTING::move_tree_under(int32_t new_parent, int32_t subtree)
{
  if (!is_used_record(new_parent) || !is_used_record(subtree)) return false;
  if (raw_parent(subtree) == new_parent) return true;
  // Moving a tree below one of its own records would cut it off from the roots and close a circle
  // of parents. This also refuses a record moved under itself.
  if (is_in_subtree(new_parent, subtree)) return false;
  unlink(subtree);
  link_child_last(new_parent, subtree);
  return true;
}

// Erases r with everything below it. The work goes in stages: unlink, list the subtree, release
// twins outside it, then free.
bool NLX_RE_ROUTING::erase_record(int32_t r)
{
  if (!is_used_record(r)) return false;
  unlink(r);
  // The ids are collected first, since freeing a record overwrites the child and sibling links the
  // walk follows. The explicit stack keeps deep trees from using up the call stack.
  std::vector<int32_t> order;
  std::vector<int32_t> stack{r};
  while (!stack.empty()) {
    int32_t x = stack.back();
    stack.pop_back();
    order.push_back(x);
    for (int32_t c = raw_first_child(x); c != -1; c = raw_next_sibling(c)) stack.push_back(c);
  }
  for (int32_t x : order) {
    if (is_split_record(x)) {
      int32_t t = -1;
      try {
        t = get_split_twin(x);
      } catch (const std::out_of_range&) {
      }
      // A twin outside the subtree survives, but loses its split mark and overflow entry, as its
      // partner is about to go. A twin inside is freed below in any case.
      if (t != -1 && is_split_record(t) && std::find(order.begin(), order.end(), t) == order.end()) {
        write_split(t, false);
        write_twin_overflow(t, std::nullopt);
      }
    }
  }
  for (int32_t x : order) {
    // The maps come first: free_record sets the element to -1, and the term could no longer be
    // found.
    forget_record_maps(x);
    free_record(x);
  }
  return true;
}

bool NLX_RE_ROUTING::erase_leaf(int32_t r)
{
  if (!is_used_record(r) || !is_leaf(r)) return false;
  return erase_record(r);
}

void NLX_RE_ROUTING::erase(NLX_ATOM_ITERM* iterm)
{
  if (!iterm) return;
  // A copy, because erasing a record also removes it from the list in the map.
  SINK_LIST sinks = raw_sink_records(iterm);
  for (int32_t s : sinks) {
    // An earlier round may already have freed this record along with a subtree that held it.
    if (!is_used_record(s)) continue;
    int32_t x = s;
    // Climbs while the parent has no other child and is not a root, so that wires serving just
    // this sink go too. With root 1 and the chain 5, 6, sink 7, it stops at 5: record 1 has no
    // parent, and the root stays.
    for (int32_t p = raw_parent(x); p != -1 && raw_parent(p) != -1 && raw_first_child(p) == x && raw_next_sibling(x) == -1;
         p = raw_parent(x))
      x = p;
    erase_record(x);
  }
}

void NLX_RE_ROUTING::erase(NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return;
  int32_t r = raw_source_record(oterm);
  if (is_used_record(r)) erase_record(r);
}

void NLX_RE_ROUTING::erase(NLX_ATOM_NODE* node)
{
  if (!node) return;
  for (NLX_ATOM_OTERM* o : node->oterms()) erase(o);
  for (NLX_ATOM_ITERM* i : node->iterms()) erase(i);
}

// Three cases: an old output without a record means a plain insert; a new output that has its own
// tree takes over the old root's children; otherwise the old root is kept and renamed. Returns the
// root that now stands for new_oterm.
int32_t NLX_RE_ROUTING::replace_source(NLX_ATOM_OTERM* old_oterm, NLX_ATOM_OTERM* new_oterm)
{
  if (!new_oterm) return -1;
  int32_t r = raw_source_record(old_oterm);
  if (!old_oterm || !is_used_record(r)) return insert_source(new_oterm);
  if (old_oterm == new_oterm) return r;
  int32_t r2 = raw_source_record(new_oterm);
  if (is_used_record(r2) && r2 != r) {
    // Listed first, because unlink resets next_sibling and the walk would end after one child.
    std::vector<int32_t> kids;
    for (int32_t c = raw_first_child(r); c != -1; c = raw_next_sibling(c)) kids.push_back(c);
    for (int32_t c : kids) {
      unlink(c);
      link_child_last(r2, c);
    }
    // By now the record has no children, so just the old root goes, and erase_record clears its
    // entry in the source map.
    erase_record(r);
    return r2;
  }
  set_word(r, W_ELEMENT, port_for_term(new_oterm));
  source_map_set(old_oterm, -1);
  source_map_set(new_oterm, r);
  return r;
}

void NLX_RE_ROUTING::set_dorlet_id(int32_t r, uint32_t dorlet)
{
  if (is_used_record(r)) write_dorlet(r, dorlet);
}

void NLX_RE_ROUTING::set_port_flags(int32_t r, uint8_t flags)
{
  if (is_used_record(r)) write_flags(r, flags);
}

// Cuts the tree at a register: up becomes the only child of at, and down becomes a new root with
// at's former children. If at has children 21 and 22, up is 30 and down is 31, then at holds 30,
// root 31 holds 21 and 22, and the twin offsets are 1 and -1.
std::pair<int32_t, int32_t> NLX_RE_ROUTING::make_split_pair(int32_t at, NLX_ATOM_ITERM* reg_d, NLX_ATOM_OTERM* reg_q)
{
  if (!is_used_record(at) || !reg_d || !reg_q) return {-1, -1};
  // Dedicated ports, because each of the two records needs a twin offset of its own.
  int32_t up = alloc_record(dedicated_port(reg_d));
  int32_t down = alloc_record(dedicated_port(reg_q));
  std::vector<int32_t> kids;
  for (int32_t c = raw_first_child(at); c != -1; c = raw_next_sibling(c)) kids.push_back(c);
  for (int32_t c : kids) {
    unlink(c);
    link_child_last(down, c);
  }
  // Linked after the children have moved; done earlier, up would have been listed with them and
  // ended below down.
  link_child_last(at, up);
  link_root_last(down);
  write_split(up, true);
  write_split(down, true);
  set_twin(up, down);
  set_twin(down, up);
  sink_map_insert(reg_d, up);
  source_map_set(reg_q, down);
  return {up, down};
}

// Splits at the wires where a routing register sits and returns the number of pairs made. Wires
// that already have a split child are passed over, so a second run doesn't split them again.
size_t NLX_RE_ROUTING::split_at_all_routing_registers()
{
  require_netlist();
  boost::unordered_flat_map<uint32_t, NLX_ATOM_NODE*> regs;
  for (NLX_ATOM_NODE* n : m_netlist->raw_nodes())
    if (n->is_ff() && n->get_mode() == NLX_PHYS_VOLU && nlx_location_is_routing_element(n->get_location_index()))
      regs.emplace(n->get_location_index(), n);
  if (regs.empty()) return 0;
  size_t made = 0;
  // The count is fixed before the loop, so records appended by the splits are not visited. Those
  // that reuse a free id further on are split records, which the loop skips.
  int32_t count = record_count();
  for (int32_t e = 0; e < count; ++e) {
    if (!is_routing_element(e) || is_split_record(e)) continue;
    auto it = regs.find(element_gid(e));
    if (it == regs.end()) continue;
    bool already = false;
    for (int32_t c = raw_first_child(e); c != -1; c = raw_next_sibling(c))
      if (is_split_record(c)) already = true;
    if (already) continue;
    NLX_ATOM_ITERM* d = it->second->get_input_term_by_type(NLX_IPORT::D);
    NLX_ATOM_OTERM* q = it->second->get_output_term_by_type(NLX_OPORT::Q);
    // A register lacking its D or Q term gives -1 for the pair and is not counted.
    if (make_split_pair(e, d, q).first != -1) ++made;
  }
  return made;
}

// ------------------------------------------------------------ edit scopes

void NLX_RE_ROUTING::begin_edit(const std::string& change)
{
  m_edits.push_back(change);
  NLX_NOTIFY(on_edit_begin(this, change));
}

void NLX_RE_ROUTING::end_edit()
{
  MSG_ASSERT(!m_edits.empty(), "nlx_re_routing");
  std::string name = std::move(m_edits.back());
  m_edits.pop_back();
  NLX_NOTIFY(on_edit_end(this, name, m_change_counter));
  // Trimming waits until twice the kept number is reached, so that most calls don't shift the
  // list. With 4 to keep, 8 names lose 5, and the name pushed below makes 4 again.
  if (m_committed.size() >= 2 * COMMITTED_KEPT)
    m_committed.erase(m_committed.begin(), m_committed.begin() + ptrdiff_t(m_committed.size() - COMMITTED_KEPT + 1));
  // Moved last, since the listener above still needs the name.
  m_committed.push_back(std::move(name));
}

// Ties an edit scope to the object's lifetime, so the edit is closed on early returns and
// exceptions too. The routing is held by reference and must outlive the modifier. The start
// counter is taken before the scope opens.
NLX_RE_ROUTING_MODIFIER::NLX_RE_ROUTING_MODIFIER(NLX_RE_ROUTING& routing, std::string change_name)
    : m_routing(routing), m_name(std::move(change_name)), m_start_counter(routing.change_counter())
{
  m_routing.begin_edit(m_name);
}

NLX_RE_ROUTING_MODIFIER::~NLX_RE_ROUTING_MODIFIER() { m_routing.end_edit(); }
