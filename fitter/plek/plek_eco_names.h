// Names of the nodes and ports the edit words create: a requested name (or a
// numbered one when none is given) becomes an instance name of the
// hierarchy, unique under its parent unless the caller asks to reuse.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class ARX_ASSIGNMENT;
class ARX_INSTANCE_NAME;
class ARX_NAMESPACE;
class ARX_SECTION;
struct ARX_CREATE_ASGN_INFO;

// Splits a name at every "|" (neighbouring separators are not merged) into
// (parent path, leaf): the leaf is the last level, the parent path the
// other levels joined again with "|" ("" for a one-level name).
std::pair<std::string, std::string> split_new_name_hierarchy(std::string name);

// The instance name for a new node or port.
// - An empty `name` is replaced (the caller sees it) by "<prefix>_<NNNN>"
//   from the process-wide counter (at least four digits, zero-padded).
// - The parent path must name an existing instance to be looked at; below a
//   found parent, an existing leaf is returned as it is when `reuse` is set
//   or `prefix` is null, otherwise the leaf is renumbered from the counter
//   until it is free. A parent path that names nothing is created under the
//   namespace root as it stands; a parent path equal to the root's own path
//   (a partition's namespace is rooted at its block) names the root.
// - `name_space` null means the namespace of the environment's atom netlist
//   (an internal error when there is no environment or no namespace).
// A null prefix numbers empty names as "eco_node". A name whose path the
// hierarchy cannot hold (an empty level such as "a||b") is an internal
// error: callers that take names from users test them first with
// is_creatable_instance_path.
ARX_INSTANCE_NAME* make_unique_instance_name(std::string& name, const char* prefix, ARX_NAMESPACE* name_space,
                                             bool reuse);

// Whether make_unique_instance_name can create `name` ("" can: it is numbered).
bool is_creatable_instance_path(const std::string& name);

// A node name as a user writes it for a new node: levels separated by "|",
// every other character (":", backslashes, brackets) part of its level's
// name. The reason it cannot be a node's name ("" when it can): an empty
// level, or a control character such as a newline or NUL, which would break
// the lines of reports and of the design dump.
std::string new_node_name_problem(const std::string& name);
// The same name in the hierarchy library's path syntax (each level escaped),
// as make_unique_instance_name and is_creatable_instance_path take it, so
// that the name is created as written and never read as "component:unit".
std::string written_name_to_path(const std::string& name);

// The value the next numbered name takes (tests).
uint64_t peek_unique_name_counter();

// An assignment the fitter makes: created in `section` from `request`,
// marked as the fitter's own (flags 5 and 14) and, when `option_target` is
// given, given its option on that instance. An assignment that cannot be
// made is an internal error ("created_asgn").
ARX_ASSIGNMENT* create_fitter_assignment(ARX_SECTION& section, const ARX_CREATE_ASGN_INFO& request,
                                         ARX_INSTANCE_NAME* option_target = nullptr);
