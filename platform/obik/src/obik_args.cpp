// Command objects built from definition records, and the argument parser.
#include <algorithm>
#include <climits>
#include <stdexcept>

#include "obik/obik.h"

namespace {

int g_constructed = 0;

// A switch takes no value and so has no placeholder. The final return serves kind numbers outside
// the enum, which the OBIK_CMD constructor casts as they come.
const char* kind_word(OBIK_ARG_KIND kind)
{
  switch (kind) {
    case OBIK_ARG_SWITCH: return "";
    case OBIK_ARG_STRING: return "<string>";
    case OBIK_ARG_INT: return "<int>";
    case OBIK_ARG_UINT: return "<uint>";
    case OBIK_ARG_LIST: return "<list>";
  }
  return "<value>";
}

// Reads a null-terminated array of 0-terminated lists: {4, 5, 0}, {7, 0}, null becomes two groups,
// {4, 5} and {7}. A null array gives no groups.
std::vector<std::vector<int>> read_groups(const int32_t* const* groups)
{
  std::vector<std::vector<int>> out;
  if (!groups) return out;
  for (const int32_t* const* g = groups; *g; ++g) {
    std::vector<int> ids;
    for (const int32_t* id = *g; *id; ++id) ids.push_back(*id);
    out.push_back(std::move(ids));
  }
  return out;
}

// The parser tests for these ids before it looks at the command's rows, so a named row with id 1,
// 2 or 3 could not be reached from a call.
bool is_help_id(int id) { return id == OBIK_HELP_ID_H || id == OBIK_HELP_ID_HELP || id == OBIK_HELP_ID_LONG_HELP; }

// Returns TCL_ERROR in every case so that callers can return its result directly. Without an
// interpreter the text is dropped, but the call still fails.
int set_error(Tcl_Interp* interp, const OBIK_CMD& cmd, const std::string& text)
{
  if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj(("ERROR: " + std::string(cmd.name()) + ": " + text).c_str(), -1));
  return TCL_ERROR;
}

}  // namespace

// ------------------------------------------------------------------ OBIK_CMD

OBIK_CMD::OBIK_CMD(const OBIK_CMD_DEFINITION* definition) : m_def(definition)
{
  // These fields are used for every command. The group lists may be null, and so may the value
  // functions as long as no row restricts its values.
  if (!definition || !definition->command || !definition->arg_id_to_name || !definition->name_to_arg_id ||
      !definition->options)
    throw std::invalid_argument("incomplete command definition record");
  bool seen_positional = false;
  for (const OBIK_ARG_DEFINITION* r = definition->options; r->id != 0; ++r) {
    ROW row;
    row.id = r->id;
    row.kind = static_cast<OBIK_ARG_KIND>(r->kind);
    row.positional = r->positional;
    row.optional = r->optional;
    if (r->allowed) {
      // Parsing turns the given word into a value id, and messages turn allowed ids back into
      // names, so a restricted row needs both directions.
      if (!definition->value_id_to_name || !definition->name_to_value_id)
        throw std::invalid_argument(std::string(definition->command) + ": allowed values without value functions");
      for (const int32_t* v = r->allowed; *v; ++v) row.allowed.push_back(*v);
    }
    const char* name = definition->arg_id_to_name(r->id);
    row.name = name ? name : "";
    // Once a positional row has been seen, a further named row is rejected, so m_rows holds the
    // named options first and usage prints them in that order.
    if (row.positional)
      seen_positional = true;
    else if (seen_positional)
      throw std::invalid_argument(std::string(definition->command) + ": named option after a positional");
    m_rows.push_back(std::move(row));
  }
  // Has to wait until the last row is in: a growing m_rows moves its elements, and pointers taken
  // earlier would dangle.
  for (const ROW& row : m_rows)
    if (row.positional) m_positional.push_back(&row);
  m_exclusive = read_groups(definition->exclusive);
  m_required = read_groups(definition->one_of_required);
  // Reached only when nothing above threw, so rejected records are not counted.
  ++g_constructed;
}

OBIK_CMD::~OBIK_CMD() = default;

int OBIK_CMD::constructed_count() { return g_constructed; }

// Positional rows are skipped, so an id that belongs to a positional is not accepted as a dash
// option.
const OBIK_CMD::ROW* OBIK_CMD::named_row(int id) const
{
  for (const ROW& row : m_rows)
    if (!row.positional && row.id == id) return &row;
  return nullptr;
}

std::string OBIK_CMD::value_name(int id) const
{
  const char* n = m_def->value_id_to_name ? m_def->value_id_to_name(id) : nullptr;
  return n ? n : "";
}

// An optional int option depth prints as [-depth <int>], a required list positional cells as
// <cells>..., and allowed values follow the item as (a|b).
std::string OBIK_CMD::usage(bool long_form) const
{
  std::string text = std::string("Usage: ") + m_def->command;
  for (const ROW& row : m_rows) {
    std::string item;
    if (row.positional)
      item = "<" + row.name + ">" + (row.kind == OBIK_ARG_LIST ? "..." : "");
    else {
      item = "-" + row.name;
      if (row.kind != OBIK_ARG_SWITCH) item += std::string(" ") + kind_word(row.kind);
    }
    if (!row.allowed.empty()) {
      item += " (";
      for (size_t i = 0; i < row.allowed.size(); ++i) item += (i ? "|" : "") + value_name(row.allowed[i]);
      item += ")";
    }
    text += row.optional ? " [" + item + "]" : " " + item;
  }
  if (long_form) {
    auto names = [&](const std::vector<int>& ids) {
      std::string s;
      for (size_t i = 0; i < ids.size(); ++i) {
        const char* n = m_def->arg_id_to_name(ids[i]);
        s += (i ? ", -" : "-") + std::string(n ? n : "?");
      }
      return s;
    };
    for (const auto& g : m_exclusive) text += "\n  at most one of: " + names(g);
    for (const auto& g : m_required) text += "\n  at least one of: " + names(g);
    text += "\n  Options may be shortened to any unique prefix.";
  }
  return text;
}

// ----------------------------------------------------------------- OBIK_ARGS

OBIK_ARGS::OBIK_ARGS() = default;

OBIK_ARGS::~OBIK_ARGS() { clear(); }

// Gives back the references taken while parsing, then empties the vectors that held them. It runs
// before each parse, which makes the object reusable, and again on destruction.
void OBIK_ARGS::clear()
{
  for (VALUE& v : m_values)
    if (v.obj) Tcl_DecrRefCount(v.obj);
  for (Tcl_Obj* o : m_list) Tcl_DecrRefCount(o);
  m_values.clear();
  m_list.clear();
  m_cmd = nullptr;
}

// Works in two stages: the words are walked and stored as options or positionals, then the
// required rows, exclusive groups and one-of groups are checked against what was stored. The first
// problem ends the call, and values stored up to then stay until the next parse or destruction.
// Only the address of cmd is kept, so it must outlive later calls to the positional getters.
int OBIK_ARGS::process_tcl_command_arguments(const OBIK_CMD& cmd, bool* help, int objc, Tcl_Obj* const objv[])
{
  clear();
  m_cmd = &cmd;
  Tcl_Interp* interp = obik_get_interpreter();
  const OBIK_CMD_DEFINITION& def = cmd.definition();
  const auto& positional = cmd.positional_rows();
  size_t next_positional = 0;

  // The new object is retained before the old one is released, so repeating an option with the
  // very same object cannot free it in between. Switches come in with a null object.
  auto store = [&](int id, Tcl_Obj* obj, int value_id) {
    if (obj) Tcl_IncrRefCount(obj);
    for (VALUE& v : m_values)
      if (v.id == id) {  // a repeated option: the last one wins
        if (v.obj) Tcl_DecrRefCount(v.obj);
        v.obj = obj;
        v.value_id = value_id;
        return;
      }
    m_values.push_back({id, obj, value_id});
  };

  // Checks a value against the row's kind and allowed values; returns its value id.
  auto check_value = [&](const OBIK_CMD::ROW& row, Tcl_Obj* obj, int* value_id) -> bool {
    *value_id = 0;
    const std::string what = row.positional ? "<" + row.name + ">" : "-" + row.name;
    if (row.kind == OBIK_ARG_INT || row.kind == OBIK_ARG_UINT) {
      // Reading at 64 bits first lets a number that is too large be refused instead of truncated:
      // 3000000000 fails for an int but passes for a uint, and -1 does the reverse.
      Tcl_WideInt w = 0;
      bool ok = Tcl_GetWideIntFromObj(nullptr, obj, &w) == TCL_OK;
      if (ok && row.kind == OBIK_ARG_INT) ok = w >= INT_MIN && w <= INT_MAX;
      if (ok && row.kind == OBIK_ARG_UINT) ok = w >= 0 && w <= Tcl_WideInt(UINT_MAX);
      if (!ok) {
        set_error(interp, cmd,
                  std::string("expected ") + (row.kind == OBIK_ARG_INT ? "an integer" : "an unsigned integer") +
                      " for " + what + " but got '" + Tcl_GetString(obj) + "'");
        return false;
      }
    }
    if (!row.allowed.empty()) {
      // A lookup result of 0 can never match, because an allowed list ends at its first 0.
      int id = def.name_to_value_id(Tcl_GetString(obj));
      if (std::find(row.allowed.begin(), row.allowed.end(), id) == row.allowed.end()) {
        std::string allowed;
        for (size_t i = 0; i < row.allowed.size(); ++i) allowed += (i ? ", " : "") + cmd.value_name(row.allowed[i]);
        set_error(interp, cmd,
                  "value '" + std::string(Tcl_GetString(obj)) + "' not allowed for " + what + " (allowed: " +
                      allowed + ")");
        return false;
      }
      *value_id = id;
    }
    return true;
  };

  auto take_positional = [&](Tcl_Obj* obj) -> int {
    if (next_positional >= positional.size()) {
      std::string word = Tcl_GetString(obj);
      if (!word.empty() && word[0] == '-') return set_error(interp, cmd, "unknown option " + word);
      return set_error(interp, cmd, "too many arguments (unexpected '" + word + "')");
    }
    const OBIK_CMD::ROW& row = *positional[next_positional];
    if (row.kind == OBIK_ARG_LIST) {  // takes every remaining positional word
      Tcl_IncrRefCount(obj);
      m_list.push_back(obj);
      // A single entry without an object marks the row as given, so that find and the checks after
      // the loop see it; the words themselves are in m_list. Since next_positional is not
      // advanced, later positional words come back to this row. List words do not pass through
      // check_value.
      if (std::none_of(m_values.begin(), m_values.end(), [&](const VALUE& v) { return v.id == row.id; }))
        m_values.push_back({row.id, nullptr, 0});
      return TCL_OK;
    }
    int value_id = 0;
    if (!check_value(row, obj, &value_id)) return TCL_ERROR;
    store(row.id, obj, value_id);
    ++next_positional;
    return TCL_OK;
  };

  for (int i = 1; i < objc; ++i) {
    const char* word = Tcl_GetString(objv[i]);
    if (word[0] != '-') {
      if (take_positional(objv[i]) != TCL_OK) return TCL_ERROR;
      continue;
    }
    int id = def.name_to_arg_id(word + 1);
    // Help ends parsing at once and skips the checks after the loop, so it works alone on a
    // command with required arguments. An error in an earlier word is still reported first.
    if (is_help_id(id)) {
      if (help) *help = true;
      if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj(cmd.usage(id == OBIK_HELP_ID_LONG_HELP).c_str(), -1));
      return TCL_OK;
    }
    const OBIK_CMD::ROW* row = cmd.named_row(id);
    if (!row) {
      // A dash word that names no option is a value while a positional slot is free
      // ("-1", "-", "-recompile" for eco).
      bool numeric_slot = next_positional < positional.size() &&
                          (positional[next_positional]->kind == OBIK_ARG_INT ||
                           positional[next_positional]->kind == OBIK_ARG_UINT);
      Tcl_WideInt number = 0;
      bool is_number = Tcl_GetWideIntFromObj(nullptr, objv[i], &number) == TCL_OK;
      // With an int slot free, -5 becomes its value while -foo goes on to the option errors below.
      // A free string or list slot takes both.
      if (next_positional < positional.size() && (!numeric_slot || is_number)) {
        if (take_positional(objv[i]) != TCL_OK) return TCL_ERROR;
        continue;
      }
      // Counts the named options that start with this word, just to choose the message: with reset
      // and recompile, -re matches 2 and is ambiguous, while -x matches 0 and is unknown.
      std::string name = word + 1;
      int matches = 0;
      for (const auto& r : cmd.rows())
        if (!r.positional && !name.empty() && r.name.compare(0, name.size(), name) == 0) ++matches;
      if (matches > 1) return set_error(interp, cmd, std::string("ambiguous option ") + word);
      return set_error(interp, cmd, std::string("unknown option ") + word);
    }
    if (row->kind == OBIK_ARG_SWITCH) {
      store(row->id, nullptr, 0);
      continue;
    }
    if (i + 1 >= objc) return set_error(interp, cmd, "missing value for -" + row->name);
    // The next word is the value whatever it looks like, so a leading dash does not start another
    // option here.
    Tcl_Obj* value = objv[++i];
    int value_id = 0;
    if (!check_value(*row, value, &value_id)) return TCL_ERROR;
    store(row->id, value, value_id);
  }

  // Goes in table order, so the first missing row is the one reported.
  for (const auto& row : cmd.rows()) {
    if (row.optional || find(row.id)) continue;
    if (row.positional) return set_error(interp, cmd, "missing required argument <" + row.name + ">");
    return set_error(interp, cmd, "missing required option -" + row.name);
  }
  auto group_names = [&](const std::vector<int>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i) {
      const char* n = def.arg_id_to_name(ids[i]);
      s += (i ? ", -" : "-") + std::string(n ? n : "?");
    }
    return s;
  };
  // For a group 4, 5, 6 with 4 and 6 in the call, two ids are collected and the message names
  // those two, not the whole group.
  for (const auto& group : cmd.exclusive_groups()) {
    std::vector<int> given;
    for (int id : group)
      if (find(id)) given.push_back(id);
    if (given.size() >= 2) return set_error(interp, cmd, "options " + group_names(given) + " are exclusive");
  }
  for (const auto& group : cmd.required_groups()) {
    if (std::none_of(group.begin(), group.end(), [&](int id) { return find(id) != nullptr; }))
      return set_error(interp, cmd, "one of " + group_names(group) + " is required");
  }
  // Clears what earlier evaluation left behind, so the command starts from an empty result.
  if (interp) Tcl_ResetResult(interp);
  return TCL_OK;
}

const OBIK_ARGS::VALUE* OBIK_ARGS::find(int id) const
{
  for (const VALUE& v : m_values)
    if (v.id == id) return &v;
  return nullptr;
}

// Id 0 works only when the command has exactly one positional; with none or several it finds
// nothing instead of picking one. The same holds before the first parse, when there is no command
// to ask.
const OBIK_ARGS::VALUE* OBIK_ARGS::find_positional(int id) const
{
  if (!m_cmd) return nullptr;
  if (id == 0) {
    const auto& pos = m_cmd->positional_rows();
    if (pos.size() != 1) return nullptr;
    id = pos[0]->id;
  }
  return find(id);
}

// A switch is stored as an entry without an object, so its presence is the whole answer.
bool OBIK_ARGS::get_no_arg_option(int id) const { return find(id) != nullptr; }

// An absent option and an empty value both read as an empty string; is_option_specified_by_user
// tells them apart.
std::string OBIK_ARGS::get_one_arg_option(int id) const
{
  const VALUE* v = find(id);
  return v && v->obj ? Tcl_GetString(v->obj) : "";
}

// The pointer is borrowed: this object's reference is released by the next parse or by
// destruction, so a caller that keeps it longer must take its own.
Tcl_Obj* OBIK_ARGS::get_tcl_obj_one_arg_option(int id) const
{
  const VALUE* v = find(id);
  return v ? v->obj : nullptr;
}

namespace {

// The null test makes switches and list markers, which carry no object, count as not a number.
bool read_wide(Tcl_Obj* obj, Tcl_WideInt* out) { return obj && Tcl_GetWideIntFromObj(nullptr, obj, out) == TCL_OK; }

}  // namespace

int OBIK_ARGS::get_int_arg_option(int id, bool* given) const
{
  Tcl_WideInt w = 0;
  const VALUE* v = find(id);
  if (!v || !read_wide(v->obj, &w)) return 0;
  if (given) *given = true;
  // For an int row the parser has already enforced the int range, so the narrowing loses nothing.
  return int(w);
}

unsigned OBIK_ARGS::get_uint_arg_option(int id, bool* given) const
{
  Tcl_WideInt w = 0;
  const VALUE* v = find(id);
  if (!v || !read_wide(v->obj, &w)) return 0;
  if (given) *given = true;
  return unsigned(w);
}

// Also 0 for an option whose row has no allowed values, since check_value assigns an id only to
// restricted rows.
int OBIK_ARGS::get_enum_arg_option(int id) const
{
  const VALUE* v = find(id);
  return v ? v->value_id : 0;
}

bool OBIK_ARGS::is_option_specified_by_user(int id) const { return find(id) != nullptr; }

std::string OBIK_ARGS::get_one_arg_pos_option(int id) const
{
  const VALUE* v = find_positional(id);
  return v && v->obj ? Tcl_GetString(v->obj) : "";
}

Tcl_Obj* OBIK_ARGS::get_tcl_obj_one_arg_pos_option(int id) const
{
  const VALUE* v = find_positional(id);
  return v ? v->obj : nullptr;
}

// The range is tested here too because the id may name a string positional, whose text the parser
// does not check as a number: 3000000000 there returns 0 and sets *given to false.
int OBIK_ARGS::get_int_arg_pos_option(bool* given, int id) const
{
  Tcl_WideInt w = 0;
  const VALUE* v = find_positional(id);
  if (!v || !read_wide(v->obj, &w) || w < INT_MIN || w > INT_MAX) {
    if (given) *given = false;
    return 0;
  }
  if (given) *given = true;
  return int(w);
}

// Same checks as the int form with unsigned limits: -1 in a string positional returns 0 with
// *given false, while a real 0 returns 0 with *given true.
unsigned OBIK_ARGS::get_uint_arg_pos_option(bool* given, int id) const
{
  Tcl_WideInt w = 0;
  const VALUE* v = find_positional(id);
  if (!v || !read_wide(v->obj, &w) || w < 0 || w > Tcl_WideInt(UINT_MAX)) {
    if (given) *given = false;
    return 0;
  }
  if (given) *given = true;
  return unsigned(w);
}

// Copies the words in call order; the result is empty when no list word was given or the command
// has no list positional.
std::vector<std::string> OBIK_ARGS::get_mult_arg_pos_option() const
{
  std::vector<std::string> out;
  for (Tcl_Obj* o : m_list) out.emplace_back(Tcl_GetString(o));
  return out;
}
