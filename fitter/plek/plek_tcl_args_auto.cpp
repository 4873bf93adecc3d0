/*
 * Turns option and value words into ids, parses command calls and registers five Tcl packages. An
 * option word is looked up first in a shared hash table of full names, then in a per-command table
 * of unique prefixes that is built on first use and kept. Registration swaps each handler for a
 * wrapper that can replace an uninformative error result with a problem posted during the call.
 * The packages are known by an index from 0 to 4 that several parallel lists share, so their order
 * must agree. Static objects announce the packages while the library loads, and registering or
 * unregistering one needs an existing Tcl interpreter.
 */
#include "plek_tcl_args_auto.h"

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "gen/gen.h"
#include "msg/msg_problems.h"
#include "plek_utils.h"

// ------------------------------------------------------------ enumerations

// Definition records, option rows and command tables, generated from
// plek_commands.txt. They use the functions declared above.
int lookup_command_argument(int record, const char* word);
int process_command_arguments(int record, OBIK_ARGS* args, bool* help, int objc, Tcl_Obj* const objv[]);
#include "plek_tcl_args_auto_gen.inc"

namespace {

constexpr const char* k_library_file = "fitter_plek";
constexpr const char* k_version = "1.0";

// Both tables store pointers into the generated name arrays instead of copies of the texts.
struct FULL_NAME_TABLES {
  NAME_TABLE arguments;
  NAME_TABLE values;
};

const FULL_NAME_TABLES& full_name_tables()
{
  // Built once, on the first call, with the language's thread-safe static initialisation. The
  // object is not deleted, so lookups still work while static destructors run.
  static const FULL_NAME_TABLES* tables = [] {
    auto* t = new FULL_NAME_TABLES;
    t->arguments.insert_numbered_list(k_argument_names, PLEK_AUTO_ARGUMENT_COUNT);
    t->values.insert_numbered_list(k_value_names, PLEK_AUTO_VALUE_COUNT);
    return t;
  }();
  return *tables;
}

}  // namespace

const char* argument_enum_to_name(int id)
{
  // Ids start at 1, so element 0 of the name array is refused just like an id past the end.
  if (id < 1 || id > PLEK_AUTO_ARGUMENT_COUNT)
    PLEK_INTERNAL_ERROR("The calling function has passed an illegal PLEK_AUTO_ARGUMENT_ENUM");
  full_name_tables();
  return k_argument_names[id];
}

const char* value_enum_to_name(int id)
{
  if (id < 1 || id > PLEK_AUTO_VALUE_COUNT)
    PLEK_INTERNAL_ERROR("The calling function has passed an illegal PLEK_AUTO_VALUE_ENUM");
  full_name_tables();
  return k_value_names[id];
}

// Values must match in full and in the same letter case; unlike option names, they have no prefix
// lookup.
int name_to_value_enum(const char* word)
{
  if (!word || !*word) return PLEK_VAL_EMPTY;
  const NAME_TABLE::ENTRY* e = full_name_tables().values.find(word);
  return e ? e->id : PLEK_VAL_UNKNOWN;
}

// -------------------------------------------------------------- NAME_TABLE

namespace {

constexpr uint32_t k_initial_buckets = 61;

bool is_prime(uint32_t n)
{
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// Returns n itself when it is already prime: 61 stays 61, while 65 becomes 67.
uint32_t next_prime(uint32_t n)
{
  while (!is_prime(n)) ++n;
  return n;
}

}  // namespace

NAME_TABLE::NAME_TABLE() : m_bucket_count(k_initial_buckets), m_buckets(new ENTRY*[k_initial_buckets]())
{
}

NAME_TABLE::~NAME_TABLE() { clear(); }

// Mixes each byte into the running value with wrapping 32-bit arithmetic. For "to", 't' gives 116,
// then 'o' adds 3712 + 29 + 111 = 3852, and 116 ^ 3852 = 3960; with 61 buckets that is bucket 56.
uint32_t NAME_TABLE::hash(const char* key)
{
  uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    // The cast through signed char sign-extends bytes from 0x80 up, so the hash does not depend on
    // whether the platform's plain char is signed.
    auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    h ^= (h << 5) + (h >> 2) + c;
  }
  return h;
}

const NAME_TABLE::ENTRY* NAME_TABLE::find(const char* key) const
{
  // A cleared table has no bucket array, and taking the modulus is only meaningful when there is
  // one.
  if (!m_buckets || !key) return nullptr;
  for (const ENTRY* e = m_buckets[hash(key) % m_bucket_count]; e; e = e->next)
    if (std::strcmp(e->key, key) == 0) return e;
  return nullptr;
}

// Callers assign the id through the returned reference. It outlives later growth, because reserve
// relinks the existing entries instead of copying them, and ends with clear. An existing key
// yields its current id, so assigning to it overwrites that id.
int32_t& NAME_TABLE::insert_or_get(const char* key)
{
  if (!m_buckets) {
    m_bucket_count = k_initial_buckets;
    m_buckets = new ENTRY*[m_bucket_count]();
  }
  if (const ENTRY* e = find(key)) return const_cast<ENTRY*>(e)->id;
  ENTRY*& head = m_buckets[hash(key) % m_bucket_count];
  // The new entry goes to the front of its chain; the old head, if there is one, must point back
  // to it.
  auto* e = new ENTRY{key, 0, head, nullptr};
  if (head) head->prev = e;
  head = e;
  ++m_entry_count;
  // Growth comes after linking, so the new entry is moved along with the others. The pointer e
  // stays good, since only its links change.
  reserve(m_entry_count);
  return e->id;
}

// Reserving for the whole list first avoids repeated rehashing while it is entered. If a text
// occurs twice, the later id wins.
void NAME_TABLE::insert_numbered_list(const char* const* names, int n)
{
  reserve(uint32_t(n));
  for (int i = 1; i <= n; ++i) insert_or_get(names[i]) = i;
}

void NAME_TABLE::reserve(uint32_t entries)
{
  // Asks for about five buckets per four entries, with the division rounding down first. 51
  // entries want 12 * 5 = 60, which the initial 61 cover; 52 want 65, so the table grows to the
  // prime 67. It does not shrink here.
  uint32_t wanted = entries / 4 * 5;
  if (m_buckets && m_bucket_count >= wanted) return;
  uint32_t count = next_prime(std::max(wanted, k_initial_buckets));
  auto** buckets = new ENTRY*[count]();
  if (m_buckets) {
    for (uint32_t b = 0; b < m_bucket_count; ++b) {
      ENTRY* e = m_buckets[b];
      while (e) {
        // The successor has to be saved before e->next is overwritten with the head of the new
        // chain.
        ENTRY* next = e->next;
        ENTRY*& head = buckets[hash(e->key) % count];
        e->next = head;
        e->prev = nullptr;
        if (head) head->prev = e;
        head = e;
        e = next;
      }
    }
    delete[] m_buckets;
  }
  m_buckets = buckets;
  m_bucket_count = count;
}

// Frees the entries but not the key texts, which the table does not own.
void NAME_TABLE::clear()
{
  if (!m_buckets) return;
  for (uint32_t b = 0; b < m_bucket_count; ++b) {
    ENTRY* e = m_buckets[b];
    while (e) {
      ENTRY* next = e->next;
      delete e;
      e = next;
    }
  }
  delete[] m_buckets;
  // A null array marks the cleared state: find then reports nothing, and the next insertion
  // allocates 61 buckets again. It also makes a second clear, such as the destructor's, return at
  // once.
  m_buckets = nullptr;
  m_entry_count = 0;
}

// ------------------------------------------------------- abbreviation tables

namespace {

constexpr const char* k_help_names[] = {"h", "help", "long_help"};

// Keys of a command's abbreviation table: every proper prefix of each of the
// command's names that is not itself a name and that no other name shares.
struct ABBREVIATIONS {
  std::vector<std::string> keys;  // owns the prefix texts the table points at
  std::vector<int> ids;
  NAME_TABLE table;
};

// Compares each proper prefix with all names of the command, which costs little because the result
// is cached. With only the help names, "h" is left out as a name itself, "he" and "hel" lead to
// "help", and "l" to "long_hel" lead to "long_help": ten keys in all.
std::unique_ptr<ABBREVIATIONS> build_abbreviations(int record)
{
  const OBIK_CMD_DEFINITION& def = k_definitions[record];
  std::vector<std::pair<std::string, int>> names;
  // The help names take ids 1 to 3 in every command, which is the range lookup_command_argument
  // accepts without checking the command's options.
  for (int i = 0; i < 3; ++i) names.emplace_back(k_help_names[i], i + 1);
  for (const OBIK_ARG_DEFINITION* r = def.options; r->id; ++r)
    if (!r->positional) names.emplace_back(k_argument_names[r->id], r->id);

  auto out = std::make_unique<ABBREVIATIONS>();
  for (const auto& [name, id] : names) {
    for (size_t len = 1; len < name.size(); ++len) {
      std::string prefix = name.substr(0, len);
      bool is_name = false;
      int sharing = 0;
      for (const auto& other : names) {
        if (other.first == prefix) is_name = true;
        // The count includes the name the prefix came from, so 1 means that no other name starts
        // with it.
        if (other.first.compare(0, len, prefix) == 0) ++sharing;
      }
      if (!is_name && sharing == 1) {
        out->keys.push_back(prefix);
        out->ids.push_back(id);
      }
    }
  }
  out->table.reserve(uint32_t(out->keys.size() * 2));
  // The table keeps the c_str() pointers, so they are taken only after the last push_back; a
  // reallocation of the vector could move the texts. The keys must not be changed afterwards for
  // the same reason.
  for (size_t i = 0; i < out->keys.size(); ++i) out->table.insert_or_get(out->keys[i].c_str()) = out->ids[i];
  return out;
}

// Each record has its own flag, so building one command's table does not hold up lookups for
// another.
struct ABBREVIATION_CACHE {
  std::once_flag once[PLEK_AUTO_COMMAND_COUNT];
  std::unique_ptr<ABBREVIATIONS> tables[PLEK_AUTO_COMMAND_COUNT];
};

ABBREVIATION_CACHE& abbreviation_cache()
{
  static ABBREVIATION_CACHE cache;
  return cache;
}

// Scans the option rows up to the one with id 0. Positional rows are passed over, as they cannot
// be called by name.
bool is_named_option(int record, int id)
{
  for (const OBIK_ARG_DEFINITION* r = k_definitions[record].options; r->id; ++r)
    if (r->id == id && !r->positional) return true;
  return false;
}

}  // namespace

const NAME_TABLE& command_abbreviation_table(int record)
{
  PLEK_ASSERT(record >= 0 && record < PLEK_AUTO_COMMAND_COUNT);
  ABBREVIATION_CACHE& cache = abbreviation_cache();
  // Concurrent first callers wait until one of them has built the table. If building throws, the
  // flag stays unset and the next call tries again.
  std::call_once(cache.once[record], [&] { cache.tables[record] = build_abbreviations(record); });
  return cache.tables[record]->table;
}

int lookup_command_argument(int record, const char* word)
{
  const FULL_NAME_TABLES& full = full_name_tables();
  if (word && *word) {
    if (const NAME_TABLE::ENTRY* e = full.arguments.find(word)) {
      // The shared table holds the options of all commands, so a hit counts only if this command
      // has that option. Otherwise the word goes on to the prefix lookup, where it may still
      // abbreviate one of the command's own options.
      if (e->id <= 3 || is_named_option(record, e->id)) return e->id;
    }
  }
  const NAME_TABLE& abbreviations = command_abbreviation_table(record);
  if (!word || !*word) return PLEK_ARG_EMPTY;
  const NAME_TABLE::ENTRY* e = abbreviations.find(word);
  return e ? e->id : PLEK_ARG_UNKNOWN;
}

// ------------------------------------------------------ argument processing

PLEK_CMD_CACHE& get_cmd_cache()
{
  static PLEK_CMD_CACHE cache;
  return cache;
}

// The record indexes both the cache and the definitions, so it must lie within 0 to
// PLEK_AUTO_COMMAND_COUNT - 1. The command object made by the first call is reused by later ones.
int process_command_arguments(int record, OBIK_ARGS* args, bool* help, int objc, Tcl_Obj* const objv[])
{
  PLEK_ASSERT(args != 0);
  std::unique_ptr<OBIK_CMD>& slot = get_cmd_cache().slots[record];
  if (!slot) slot = std::make_unique<OBIK_CMD>(&k_definitions[record]);
  return args->process_tcl_command_arguments(*slot, help, objc, objv);
}

const OBIK_CMD_DEFINITION* plek_command_definitions() { return k_definitions; }
int plek_command_count() { return PLEK_AUTO_COMMAND_COUNT; }

int plek_command_record(const std::string& name)
{
  for (int i = 0; i < PLEK_AUTO_COMMAND_COUNT; ++i)
    if (name == k_definitions[i].command) return i;
  return -1;
}

int plek_not_available(int record, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  int code = process_command_arguments(record, &args, &help, objc, objv);
  // A parse error or a help request ends the call with the parser's own code, before the "not
  // available" text could replace its result.
  if (code != TCL_OK || help) return code;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(
                               safe_format("ERROR: {}: this command is not available yet", k_definitions[record].command)
                                   .c_str(),
                               -1));
  return TCL_ERROR;
}

// ------------------------------------------------------------ package frame

namespace {

// Runs a command of a package. A failure whose result says nothing (an empty
// text, or, outside the eco command whose 0 is an answer, a bare "0") gets
// the first problem the command posted as its result, so that a caller that
// catches the error reads why.
int run_with_reason(Tcl_ObjCmdProc* proc, bool zero_is_answer, ClientData data, Tcl_Interp* interp, int objc,
                    Tcl_Obj* const objv[])
{
  // The scope must open before the handler runs, so that problems posted during the call can be
  // asked for afterwards.
  MSG_PROBLEM_SCOPE problems;
  const int code = proc(data, interp, objc, objv);
  if (code != TCL_ERROR) return code;
  const std::string result = Tcl_GetStringResult(interp);
  const bool says_nothing =
      result.find_first_not_of(" \t\n") == std::string::npos || (!zero_is_answer && result == "0");
  if (!says_nothing) return code;
  // When no problem gives a reason, the handler's result is left as it was. The return code stays
  // TCL_ERROR either way.
  if (const std::string reason = problems.reason(); !reason.empty())
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reason.data(), int(reason.size())));
  return code;
}

// A Tcl handler's signature has no room for the original procedure, so the table and the row are
// template arguments and each row gets its own wrapper function.
template <const OBIK_CALLBACK* TABLE, size_t I>
int with_reason(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  return run_with_reason(TABLE[I].proc, TABLE == k_callbacks_eco_advanced, data, interp, objc, objv);
}

template <const OBIK_CALLBACK* TABLE, size_t... I>
std::array<OBIK_CALLBACK, sizeof...(I) + 1> wrap_rows(std::index_sequence<I...>)
{
  // Copies each row with only its handler exchanged, then adds the terminating row that marks the
  // end of the table.
  return {{{TABLE[I].leading, TABLE[I].name, with_reason<TABLE, I>}..., {0, nullptr, nullptr}}};
}

// A package's command table with every handler run through run_with_reason.
template <const OBIK_CALLBACK* TABLE, size_t N>
const OBIK_CALLBACK* with_reasons(const OBIK_CALLBACK (&)[N])
{
  // N counts the terminator, so a table of 5 rows wraps 4 commands and ends with a fresh
  // terminator. The array is static because the returned pointer is used after this function ends.
  static const std::array<OBIK_CALLBACK, N> rows = wrap_rows<TABLE>(std::make_index_sequence<N - 1>());
  return rows.data();
}

// The position here is the package index used by k_init_procs, the wrapped tables in
// register_package, the registrars and the exported functions; a reordering must be made in all of
// them.
const PLEK_PACKAGE_INFO k_packages[PLEK_PACKAGE_COUNT] = {
    {"eco", "::zorvant::eco", "Eco", "plek_eco", k_callbacks_eco, plek_eco_register_tcl, plek_eco_unregister_tcl},
    {"eco_advanced", "::zorvant::eco_advanced", "Eco_advanced", "plek_eco_advanced", k_callbacks_eco_advanced,
     plek_eco_advanced_register_tcl, plek_eco_advanced_unregister_tcl},
    {"fitter_draw", "::zorvant::fitter_draw", "Fitter_draw", "plek_fitter_draw", k_callbacks_fitter_draw,
     plek_fitter_draw_register_tcl, plek_fitter_draw_unregister_tcl},
    {"fitter_utilities", "::zorvant::fitter_utilities", "Fitter_utilities", "plek_fitter_utilities",
     k_callbacks_fitter_utilities, plek_fitter_utilities_register_tcl, plek_fitter_utilities_unregister_tcl},
    {"netlist", "::zorvant::netlist", "Netlist", "plek_netlist", k_callbacks_netlist, plek_netlist_register_tcl,
     plek_netlist_unregister_tcl},
};

Tcl_PackageInitProc* const k_init_procs[PLEK_PACKAGE_COUNT] = {Eco_Init, Eco_advanced_Init, Fitter_draw_Init,
                                                              Fitter_utilities_Init, Netlist_Init};

void announce_static(int package)
{
  // With a null interpreter, Tcl records the package as loadable without marking it as loaded
  // anywhere. The null last argument means that it has no entry point for safe interpreters.
  Tcl_StaticPackage(nullptr, k_packages[package].prefix, k_init_procs[package], nullptr);
}

// Announces the other four packages, so that one loaded library makes them loadable too, and then
// registers its own.
int package_init(int package)
{
  for (int i = 0; i < PLEK_PACKAGE_COUNT; ++i)
    if (i != package) announce_static(i);
  k_packages[package].register_fn();
  return TCL_OK;
}

int register_package(int package)
{
  const PLEK_PACKAGE_INFO& p = k_packages[package];
  obik_begin_package_setup(p.ns, k_version, nullptr, nullptr, false);
  // The table is a template argument and must be fixed at compile time, so all five are named here
  // and the index picks one at run time.
  const OBIK_CALLBACK* const wrapped[PLEK_PACKAGE_COUNT] = {
      with_reasons<k_callbacks_eco>(k_callbacks_eco),
      with_reasons<k_callbacks_eco_advanced>(k_callbacks_eco_advanced),
      with_reasons<k_callbacks_fitter_draw>(k_callbacks_fitter_draw),
      with_reasons<k_callbacks_fitter_utilities>(k_callbacks_fitter_utilities),
      with_reasons<k_callbacks_netlist>(k_callbacks_netlist),
  };
  obik_register_callbacks(wrapped[package]);
  obik_end_package_setup();
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) {
    std::string text = std::string("A Tcl interpreter must exist before registering ") + p.ns + "!";
    MSG_INTERNAL_ERROR::report(text.c_str(), PLEK_TAG, __FILE__, __LINE__);
  }
  // Tcl refuses this if another version of the package is already provided; that code goes back to
  // the caller.
  return Tcl_PkgProvideEx(interp, p.ns, k_version, nullptr);
}

void unregister_package(int package)
{
  const PLEK_PACKAGE_INFO& p = k_packages[package];
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) {
    std::string text = std::string("A Tcl interpreter must exist before unregistering ") + p.ns + "!";
    MSG_INTERNAL_ERROR::report(text.c_str(), PLEK_TAG, __FILE__, __LINE__);
  }
  obik_begin_package_setup(p.ns, k_version, k_library_file, p.part_name, true);
  obik_unregister_package(interp);
  obik_end_package_setup();
}

// One object per package, created while the library loads (after everything
// else it needs) and destroyed in reverse order when it unloads.
struct PACKAGE_REGISTRAR {
  int package;
  explicit PACKAGE_REGISTRAR(int p) : package(p)
  {
    if (!obik_is_dynamically_loading()) announce_static(package);
  }
  // Unregistering depends on gen_get_is_qt() at the time of destruction; when it is false, the
  // package is left registered.
  ~PACKAGE_REGISTRAR()
  {
    if (gen_get_is_qt()) k_packages[package].unregister_fn();
  }
};

// Completes the shared one-of-required groups, then registers the packages,
// in load order; static destruction runs in reverse (netlist first).
struct LIBRARY_REGISTRATION {
  // Objects in one source file are constructed in the order of their definitions, so this one has
  // to stay above the registrars.
  LIBRARY_REGISTRATION() { complete_shared_required_groups(); }
} g_library_registration;

PACKAGE_REGISTRAR g_registrar_eco(0);
PACKAGE_REGISTRAR g_registrar_eco_advanced(1);
PACKAGE_REGISTRAR g_registrar_fitter_draw(2);
PACKAGE_REGISTRAR g_registrar_fitter_utilities(3);
PACKAGE_REGISTRAR g_registrar_netlist(4);

}  // namespace

const PLEK_PACKAGE_INFO* plek_packages() { return k_packages; }

extern "C" {
// Tcl's load command finds these functions by the package prefix followed by _Init or _Unload, so
// the spelling must match the prefixes in k_packages.
int Eco_Init(Tcl_Interp*) { return package_init(0); }
int Eco_advanced_Init(Tcl_Interp*) { return package_init(1); }
int Fitter_draw_Init(Tcl_Interp*) { return package_init(2); }
int Fitter_utilities_Init(Tcl_Interp*) { return package_init(3); }
int Netlist_Init(Tcl_Interp*) { return package_init(4); }

// The comma operator drops the void result and reports TCL_OK; the unload flags are not looked at.
int Eco_Unload(Tcl_Interp*, int) { return plek_eco_unregister_tcl(), TCL_OK; }
int Eco_advanced_Unload(Tcl_Interp*, int) { return plek_eco_advanced_unregister_tcl(), TCL_OK; }
int Fitter_draw_Unload(Tcl_Interp*, int) { return plek_fitter_draw_unregister_tcl(), TCL_OK; }
int Fitter_utilities_Unload(Tcl_Interp*, int) { return plek_fitter_utilities_unregister_tcl(), TCL_OK; }
int Netlist_Unload(Tcl_Interp*, int) { return plek_netlist_unregister_tcl(), TCL_OK; }

int plek_eco_register_tcl() { return register_package(0); }
int plek_eco_advanced_register_tcl() { return register_package(1); }
int plek_fitter_draw_register_tcl() { return register_package(2); }
int plek_fitter_utilities_register_tcl() { return register_package(3); }
int plek_netlist_register_tcl() { return register_package(4); }

void plek_eco_unregister_tcl() { unregister_package(0); }
void plek_eco_advanced_unregister_tcl() { unregister_package(1); }
void plek_fitter_draw_unregister_tcl() { unregister_package(2); }
void plek_fitter_utilities_unregister_tcl() { unregister_package(3); }
void plek_netlist_unregister_tcl() { unregister_package(4); }
}
