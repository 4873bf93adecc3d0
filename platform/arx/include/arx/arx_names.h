// Instance names, namespaces and hierarchical paths.
//
// Path syntax (owned by this library):
//   - '|' separates hierarchy levels; the namespace's root is not written
//     ("a|b|q[3]" names q[3] inside b inside a, below the root).
//   - a level may carry its component (entity) before ':' ("sub:a|q");
//     lookups accept either form, format 2 of get_short_hpath writes it.
//   - '\' escapes the next character, so unit names may hold '|', ':' or '\'
//     ("a\|b" is one level named "a|b"); bus brackets "q[3]" are ordinary
//     characters of the unit name, and "q\[3\]" names the same bit.
//   - names are case-sensitive; a leading '|' is allowed and ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

class ARX_NAMESPACE;
class ARX_SOURCE_COMPONENT;
class ARX_MODEL_LINKER;
struct ARX_INTERFACE_DESCRIPTION;
struct ARX_INTERFACE_STORE;

// Instance-name flags.
enum ARX_INSTANCE_NAME_FLAG_ENUM : uint32_t {
  ARX_INAME_FLAG_SCHEMA_4 = 0x4,
  ARX_INAME_FLAG_UNUSED_OUTPUT_LUT = 0x800,
  ARX_INAME_FLAG_POST_FIT_TAP = 0x6000,
  ARX_INAME_FLAG_DNC_VPIN = 0x4000,
  ARX_INAME_FLAG_OUTPUT_PIN = 0x4000000,
  ARX_INAME_FLAG_INPUT_PIN = 0x10000000,
  ARX_INAME_FLAG_KEEP = 0x20000000,
  ARX_INAME_FLAG_DESTROYED = 0x40000000,
  ARX_INAME_FLAG_TAPPABLE = 0x80000000,
};

struct ARX_INSTANCE_NAME_FLAG {
  static bool test_flag(uint32_t flags, uint32_t flag) { return (flags & flag) == flag; }
  static bool check_schema_flag(uint32_t flags, uint32_t flag) { return test_flag(flags, flag); }
};

// One level of a parsed path.
struct ARX_PATH_SEGMENT {
  std::string component;  // empty when not given
  std::string unit;
  bool operator==(const ARX_PATH_SEGMENT&) const = default;
};

// Parses a path; nullopt when malformed (empty text, an empty level, a
// trailing '\', a level with two unescaped ':').
std::optional<std::vector<ARX_PATH_SEGMENT>> arx_parse_hpath(std::string_view text);
// Escapes '|', ':' and '\' of one unit name.
std::string arx_escape_unit_name(std::string_view unit);

class ARX_INSTANCE_NAME {
public:
  ARX_INSTANCE_NAME(const ARX_INSTANCE_NAME&) = delete;
  ARX_INSTANCE_NAME& operator=(const ARX_INSTANCE_NAME&) = delete;

  uint32_t get_name_id() const { return m_id; }
  uint32_t get_id() const { return m_id; }
  ARX_NAMESPACE* get_namespace() const { return m_ns; }
  // The leaf, unescaped ("q[3]").
  const std::string& get_unit_name_str() const { return m_unit; }
  const std::string& get_unit_name() const { return m_unit; }
  const std::string& get_component_name() const { return m_component; }
  // Leaf as written in paths (escaped).
  std::string get_identifier() const { return arx_escape_unit_name(m_unit); }

  ARX_INSTANCE_NAME* get_parent(bool = false) const { return m_parent; }
  bool is_root() const { return m_parent == nullptr; }
  // Root 0, its children 1, ...
  int get_hierarchy_depth(int = 1) const { return m_depth; }

  // Format 0: the short name "a|b|q[3]" (root not written); format 2: the
  // same with components "sub:a|b|q[3]". The root itself gives "".
  std::string get_short_hpath(int format = 0) const;
  // Every level including the root's unit name ("top|a|b").
  std::string get_hpath_to_root() const;
  // Path below `ref` ("b|q" for a|b|q below a); the short path when this name
  // is not below `ref`; `no_root` is accepted for symmetry with callers.
  std::string get_hierarchy_path(const ARX_INSTANCE_NAME* ref, bool no_root = true, int format = 0) const;

  // Children in creation order (destroyed ones included until collected).
  const std::vector<ARX_INSTANCE_NAME*>& children() const { return m_children; }
  ARX_INSTANCE_NAME* find_in_children(std::string_view unit, int scope = 1) const;
  // Resolves a relative path below this name; null when absent or malformed.
  ARX_INSTANCE_NAME* find_in_descendants(std::string_view path, bool = false, int scope = 1) const;
  bool is_descendant_of(const ARX_INSTANCE_NAME* ancestor) const;

  uint32_t get_flags() const { return m_flags; }
  void set_flags(uint32_t flags);
  void set_flag(uint32_t flag) { set_flags(m_flags | flag); }
  void clear_flag(uint32_t flag) { set_flags(m_flags & ~flag); }
  bool test_flag(uint32_t flag) const { return ARX_INSTANCE_NAME_FLAG::test_flag(m_flags, flag); }
  bool check_schema_flag(uint32_t flag) const { return test_flag(flag); }
  void set_output_pin(bool on) { on ? set_flag(ARX_INAME_FLAG_OUTPUT_PIN) : clear_flag(ARX_INAME_FLAG_OUTPUT_PIN); }
  void set_input_pin(bool on) { on ? set_flag(ARX_INAME_FLAG_INPUT_PIN) : clear_flag(ARX_INAME_FLAG_INPUT_PIN); }
  bool is_destroyed() const { return test_flag(ARX_INAME_FLAG_DESTROYED); }

  // The name this one was synthesized from (may be null).
  ARX_INSTANCE_NAME* get_origin() const { return m_origin; }
  void set_origin(ARX_INSTANCE_NAME* origin);
  // Follows origins until a name has none or is its own origin.
  const ARX_INSTANCE_NAME* get_base_name() const;
  // An optional name this one is equivalent to in another hierarchy.
  ARX_INSTANCE_NAME* get_hierarchy_equivalent() const { return m_equivalent; }
  void set_hierarchy_equivalent(ARX_INSTANCE_NAME* n) { m_equivalent = n; }

  ARX_SOURCE_COMPONENT* get_source_component() const { return m_component_ref; }
  void set_source_component(ARX_SOURCE_COMPONENT* c) { m_component_ref = c; }

private:
  friend class ARX_NAMESPACE;
  ARX_INSTANCE_NAME() = default;

  std::string m_unit;
  std::string m_component;
  ARX_NAMESPACE* m_ns = nullptr;
  ARX_INSTANCE_NAME* m_parent = nullptr;
  ARX_INSTANCE_NAME* m_origin = nullptr;
  ARX_INSTANCE_NAME* m_equivalent = nullptr;
  ARX_SOURCE_COMPONENT* m_component_ref = nullptr;
  std::vector<ARX_INSTANCE_NAME*> m_children;
  uint32_t m_id = 0;
  uint32_t m_flags = 0;
  int m_depth = 0;
};

// Observer of name changes (the edit engine's journal hangs here).
class ARX_NAME_LISTENER {
public:
  virtual ~ARX_NAME_LISTENER() = default;
  virtual void on_name_created(ARX_INSTANCE_NAME*) {}
  virtual void on_flags_changed(ARX_INSTANCE_NAME*, uint32_t /*old*/, uint32_t /*now*/) {}
  virtual void on_origin_changed(ARX_INSTANCE_NAME*, ARX_INSTANCE_NAME* /*old*/, ARX_INSTANCE_NAME* /*now*/) {}
  // The interface description of the instance changed; `old` is the one it
  // replaced (empty when it had none).
  virtual void on_interface_changed(ARX_INSTANCE_NAME*, const ARX_INTERFACE_DESCRIPTION& /*old*/) {}
};
// The process-wide name listener (null when none, and on a thread while an
// ARX_NAME_LISTENER_MUTE lives there).
ARX_NAME_LISTENER* arx_name_listener();
void arx_set_name_listener(ARX_NAME_LISTENER* l);
// While one is alive on a thread, the names that thread makes or changes are
// heard by no listener: a thread that reads a design beside the process's
// own (whose names no listener owns) calls none of the listener's code, which
// is the process's own thread's.
class ARX_NAME_LISTENER_MUTE {
public:
  ARX_NAME_LISTENER_MUTE();
  ~ARX_NAME_LISTENER_MUTE();
  ARX_NAME_LISTENER_MUTE(const ARX_NAME_LISTENER_MUTE&) = delete;
  ARX_NAME_LISTENER_MUTE& operator=(const ARX_NAME_LISTENER_MUTE&) = delete;
};

class ARX_SECTION;

// A tree of instance names below one root, with ids dense from 0 (the root).
class ARX_NAMESPACE {
public:
  explicit ARX_NAMESPACE(std::string root_unit = "top", std::string root_component = "");
  ~ARX_NAMESPACE();
  ARX_NAMESPACE(const ARX_NAMESPACE&) = delete;
  ARX_NAMESPACE& operator=(const ARX_NAMESPACE&) = delete;

  ARX_INSTANCE_NAME* get_root() const { return m_names.front().get(); }
  // The name this namespace hangs below in a parent namespace (may be null).
  ARX_INSTANCE_NAME* get_rooted_at() const { return m_rooted_at; }
  void set_rooted_at(ARX_INSTANCE_NAME* n) { m_rooted_at = n; }

  // The child `unit` of `parent` (root when null), created when absent.
  ARX_INSTANCE_NAME* create_instance_name(std::string_view unit, std::string_view component = "",
                                          std::string_view location_schema = "",
                                          ARX_INSTANCE_NAME* parent = nullptr);
  ARX_INSTANCE_NAME* create_normal_instance_name(std::string_view unit, std::string_view component, bool,
                                                 ARX_INSTANCE_NAME* parent, int = 0, int = 0)
  {
    return create_instance_name(unit, component, "", parent);
  }
  // Creates every missing level of `path` below `parent` (root when null);
  // null when the path is malformed.
  ARX_INSTANCE_NAME* create_instance_name_from_path(std::string_view path, ARX_INSTANCE_NAME* parent = nullptr,
                                                    int = 0);
  // A name derived from `from`: "<leaf of from>~<text>" beside it, with
  // `from` as its origin.
  ARX_INSTANCE_NAME* create_synthesized_name(ARX_INSTANCE_NAME* from, std::string_view text, bool = false,
                                             bool = true, void* = nullptr);

  // Lookup below the root; null when absent.
  ARX_INSTANCE_NAME* get_instance_name(std::string_view path) const;
  ARX_INSTANCE_NAME* find_instance_name(std::string_view path) const { return get_instance_name(path); }
  ARX_INSTANCE_NAME* get_instance_name(uint32_t id) const;
  ARX_INSTANCE_NAME* find_child(const ARX_INSTANCE_NAME* parent, std::string_view unit) const;

  // Ids run 0 .. id_bound() - 1; collected names leave holes.
  uint32_t id_bound() const { return uint32_t(m_names.size()); }
  size_t live_name_count() const { return m_live; }
  // Every live name, in no defined order.
  std::vector<ARX_INSTANCE_NAME*> local_unordered_names() const;
  // Frees destroyed names that have no children left; returns how many.
  size_t garbage_collect_names();
  void set_completion(bool on) { m_complete = on; }
  bool is_complete() const { return m_complete; }

  // Source components (find-or-create by name and file) and their sections.
  ARX_SOURCE_COMPONENT* get_component(std::string_view name = "", std::string_view file = "");
  const std::vector<std::unique_ptr<ARX_SOURCE_COMPONENT>>& get_source_components() const { return m_components; }
  ARX_MODEL_LINKER* get_model_linker() { return m_linker.get(); }

  // Rebuilds a name with a given id (loading); the parent must exist.
  ARX_INSTANCE_NAME* restore_name(uint32_t id, ARX_INSTANCE_NAME* parent, std::string unit, std::string component,
                                  uint32_t flags);
  // Journal replay: takes back the creation of the newest name (the highest
  // id, no children), so that the namespace reads as before it was made and
  // the next name gets its id again. The object is handed to the caller, who
  // keeps it alive while others may still hold pointers to it. Null (nothing
  // changed) for any other name.
  std::unique_ptr<ARX_INSTANCE_NAME> restore_uncreate_name(ARX_INSTANCE_NAME* name);

  // Change stamps: every write of a name of this namespace (made, taken
  // back, freed, its flags or its origin) takes a new stamp from a count of
  // the whole process, kept as the namespace's and as that of the run of
  // k_names_per_run ids the name is in. A reader that kept the stamps it
  // saw tells from them which runs of names changed since (the stamps of
  // another namespace never repeat them).
  static constexpr uint32_t k_names_per_run = 1024;
  uint64_t change_stamp() const { return m_stamp; }
  // Runs of ids: 0 .. run_count() - 1, the last one up to id_bound().
  size_t run_count() const { return (m_names.size() + k_names_per_run - 1) / k_names_per_run; }
  uint64_t run_stamp(size_t run) const { return run < m_run_stamps.size() ? m_run_stamps[run] : 0; }

  // Interface descriptions of this namespace's names (arx_interfaces.h).
  // The stored description of `name`; null when it has none.
  const ARX_INTERFACE_DESCRIPTION* get_interface_description(const ARX_INSTANCE_NAME* name) const;
  // Replaces the description of `name` (an empty one removes it) and tells
  // the name listener; false for a name of another namespace.
  bool set_interface_description(ARX_INSTANCE_NAME* name, const ARX_INTERFACE_DESCRIPTION& description);
  // The ids of the names that have a description, ascending.
  std::vector<uint32_t> interface_description_ids() const;

private:
  struct KEY {
    uint32_t parent;
    std::string_view unit;
    bool operator==(const KEY&) const = default;
  };
  struct KEY_HASH {
    size_t operator()(const KEY& k) const;
  };
  ARX_INSTANCE_NAME* make_name(ARX_INSTANCE_NAME* parent, std::string unit, std::string component, uint32_t id);
  // A write of the name `id` (change stamps).
  void touch(uint32_t id);
  friend class ARX_INSTANCE_NAME;

  std::vector<std::unique_ptr<ARX_INSTANCE_NAME>> m_names;
  boost::unordered_flat_map<KEY, ARX_INSTANCE_NAME*, KEY_HASH> m_by_parent;
  size_t m_live = 0;
  ARX_INSTANCE_NAME* m_rooted_at = nullptr;
  bool m_complete = true;
  std::vector<std::unique_ptr<ARX_SOURCE_COMPONENT>> m_components;
  std::unique_ptr<ARX_MODEL_LINKER> m_linker;
  std::unique_ptr<ARX_INTERFACE_STORE> m_interfaces;
  uint64_t m_stamp = 0;
  std::vector<uint64_t> m_run_stamps;
};

// Links box instances of one namespace to the roots of child namespaces.
class ARX_MODEL_LINKER {
public:
  // The child root linked to a box name (null when none).
  ARX_INSTANCE_NAME* lookup(const ARX_INSTANCE_NAME* box, bool = true) const;
  void link(const ARX_INSTANCE_NAME* box, ARX_INSTANCE_NAME* child_root);
  bool unlink(const ARX_INSTANCE_NAME* box, const ARX_INSTANCE_NAME* child_root);

private:
  boost::unordered_flat_map<const ARX_INSTANCE_NAME*, ARX_INSTANCE_NAME*> m_links;
};
