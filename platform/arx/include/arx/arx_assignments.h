// Sections, assignments and options of a source component.
//
// An assignment is {type code, value, target text, source text, flags,
// optional target instance}; sections nest (kind, name). Assignments keep
// their creation order within a section; all_assignments() walks a section's
// own assignments, then its sub-sections depth-first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ARX_INSTANCE_NAME;
class ARX_SECTION;
class ARX_SOURCE_COMPONENT;
class ARX_ASSIGNMENT;

// Assignment (variable) codes with a name.
enum ARX_ASSIGNMENT_CODE : int {
  ARX_ASGN_SDC_STATEMENT = 333,
  ARX_ASGN_DEVICE_FAMILY = 415,
  ARX_ASGN_LOCATION = 217,
  ARX_ASGN_CLOCK_REGION = 1224,
  ARX_ASGN_GLT_FILE = 1733,
  ARX_ASGN_REGION = 1809,
  ARX_ASGN_PARTITION = 1988,
  ARX_ASGN_PARTITION_COLOUR = 1995,
  ARX_ASGN_PARTITION_SETTING = 2005,
  ARX_ASGN_ROOT_OPTION = 2006,
  ARX_ASGN_DNC_CUT_COMMAND = 2011,
  ARX_ASGN_DNC_PARTITION = 2013,
  ARX_ASGN_DNC_ID = 2014,
};
// Name of an assignment code ("LOCATION"); "ASSIGNMENT_<n>" for unnamed codes.
std::string arx_assignment_name(int type);
// Code of a name; -1 when unknown.
int arx_assignment_code(std::string_view name);

struct ARX_CREATE_ASGN_INFO {
  char kind = '%';
  int section_kind = 0;
  std::string section_name;
  int type = 0;
  std::string target;
  std::string value;
  std::string source;
  ARX_INSTANCE_NAME* target_instance = nullptr;
  bool has_target_instance = false;
  ARX_SOURCE_COMPONENT* component = nullptr;
};

class ARX_OPTION {
public:
  ARX_OPTION(ARX_ASSIGNMENT* a, ARX_INSTANCE_NAME* target) : m_assignment(a), m_target(target) {}
  ARX_ASSIGNMENT* get_assignment() const { return m_assignment; }
  ARX_INSTANCE_NAME* cast_target_to_iname() const { return m_target; }
  const std::string& get_string_value() const;
  // The value read as an integer; `fallback` when it is not one.
  long long get_int_value(long long fallback = 0) const;

private:
  ARX_ASSIGNMENT* m_assignment;
  ARX_INSTANCE_NAME* m_target;
};

class ARX_ASSIGNMENT {
public:
  int get_type() const { return m_type; }
  int get_jpf_type() const { return m_type; }
  char get_kind() const { return m_kind; }
  std::string get_name() const { return arx_assignment_name(m_type); }
  const std::string& get_value_str() const { return m_value; }
  const std::string& get_target_str() const { return m_target; }
  const std::string& get_source_str() const { return m_source; }
  ARX_INSTANCE_NAME* get_target_instance() const { return m_target_instance; }
  ARX_SECTION* get_section() const { return m_section; }
  void set_value(std::string_view v) { m_value = v; }
  // Flags are bit numbers 0..31.
  void set_flag(int bit) { m_flags |= (1u << (bit & 31)); }
  void clear_flag(int bit) { m_flags &= ~(1u << (bit & 31)); }
  bool test_flag(int bit) const { return (m_flags >> (bit & 31)) & 1u; }
  uint32_t get_flags() const { return m_flags; }
  void set_flags(uint32_t f) { m_flags = f; }
  ARX_OPTION* create_option(ARX_INSTANCE_NAME* target);
  const std::vector<std::unique_ptr<ARX_OPTION>>& options() const { return m_options; }

private:
  friend class ARX_SECTION;
  ARX_SECTION* m_section = nullptr;
  char m_kind = '%';
  int m_type = 0;
  std::string m_value, m_target, m_source;
  ARX_INSTANCE_NAME* m_target_instance = nullptr;
  uint32_t m_flags = 0;
  std::vector<std::unique_ptr<ARX_OPTION>> m_options;
};

class ARX_SECTION {
public:
  ARX_SECTION(int kind, std::string name, ARX_SECTION* parent) : m_kind(kind), m_name(std::move(name)), m_parent(parent) {}
  int get_kind() const { return m_kind; }
  const std::string& get_name() const { return m_name; }
  ARX_SECTION* get_parent() const { return m_parent; }

  // Direct sub-section (kind, name); null when absent.
  ARX_SECTION* find_section(int kind, std::string_view name) const;
  // Find-or-create.
  ARX_SECTION* create_section(int kind, std::string_view name);
  const std::vector<std::unique_ptr<ARX_SECTION>>& sections() const { return m_sections; }

  ARX_ASSIGNMENT* create_assignment(const ARX_CREATE_ASGN_INFO& info);
  bool destroy_assignment(ARX_ASSIGNMENT* a);
  std::vector<ARX_ASSIGNMENT*> assignments() const;
  std::vector<ARX_ASSIGNMENT*> all_assignments() const;
  // Assignments of this section and below with the type, and the target
  // text when one is given (empty = any target).
  std::vector<ARX_ASSIGNMENT*> find_assignments(int type, std::string_view target = {}) const;

private:
  int m_kind;
  std::string m_name;
  ARX_SECTION* m_parent;
  std::vector<std::unique_ptr<ARX_SECTION>> m_sections;
  std::vector<std::unique_ptr<ARX_ASSIGNMENT>> m_assignments;
};

class ARX_SOURCE_COMPONENT {
public:
  ARX_SOURCE_COMPONENT(std::string name, std::string file)
      : m_name(std::move(name)), m_file(std::move(file)), m_root(0, "", nullptr)
  {
  }
  const std::string& get_name() const { return m_name; }
  const std::string& get_file() const { return m_file; }
  ARX_SECTION* get_root_section() { return &m_root; }
  const ARX_SECTION* get_root_section() const { return &m_root; }
  // The section named by the request, created when absent.
  ARX_SECTION* create_section(const ARX_CREATE_ASGN_INFO& request)
  {
    return m_root.create_section(request.section_kind, request.section_name);
  }
  // Creates the assignment in its section.
  ARX_ASSIGNMENT* create_assignment(const ARX_CREATE_ASGN_INFO& info) { return create_section(info)->create_assignment(info); }

private:
  std::string m_name, m_file;
  ARX_SECTION m_root;
};
