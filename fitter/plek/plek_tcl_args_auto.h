// The package frame: option enumerations, name tables, command definition
// records, argument processors and the registration of the five packages.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "obik/obik.h"
#include "plek_tcl_args_auto_gen.h"

// Option names and value words by id; an id out of range is an internal error.
const char* argument_enum_to_name(int id);
const char* value_enum_to_name(int id);
// Value id of a word: 0 when unknown, PLEK_VAL_EMPTY for a null or empty word.
int name_to_value_enum(const char* word);

// A hash table from texts to ids. Keys are stored by reference and must live
// as long as the table.
class NAME_TABLE {
public:
  NAME_TABLE();
  ~NAME_TABLE();
  NAME_TABLE(const NAME_TABLE&) = delete;
  NAME_TABLE& operator=(const NAME_TABLE&) = delete;

  struct ENTRY {
    const char* key;
    int32_t id;
    ENTRY* next;
    ENTRY* prev;
  };

  static uint32_t hash(const char* key);
  const ENTRY* find(const char* key) const;
  // The id of the key, inserting it with id 0 when new.
  int32_t& insert_or_get(const char* key);
  // Enters element i of a list of n + 1 texts with id i, for i from 1 to n.
  void insert_numbered_list(const char* const* names, int n);
  void reserve(uint32_t entries);
  void clear();

  uint32_t bucket_count() const { return m_bucket_count; }
  uint32_t entry_count() const { return m_entry_count; }

private:
  uint32_t m_bucket_count;
  uint32_t m_entry_count = 0;
  ENTRY** m_buckets;
};

// The abbreviation table of a command (built on first use); exposed for tests.
const NAME_TABLE& command_abbreviation_table(int record);
// The option-name lookup of a command record (the generated lookup_<cmd>_argument call it).
int lookup_command_argument(int record, const char* word);
// Builds the record's command object on first use and parses the words.
int process_command_arguments(int record, OBIK_ARGS* args, bool* help, int objc, Tcl_Obj* const objv[]);

// The definition records, in record order.
const OBIK_CMD_DEFINITION* plek_command_definitions();
int plek_command_count();
// The record index of a command name; -1 when unknown.
int plek_command_record(const std::string& name);

// The command-object cache: one slot per record.
struct PLEK_CMD_CACHE {
  std::unique_ptr<OBIK_CMD> slots[PLEK_AUTO_COMMAND_COUNT];
};
PLEK_CMD_CACHE& get_cmd_cache();

// Command tables of the five packages (0-terminated).
struct PLEK_PACKAGE_INFO {
  const char* name;        // "eco"
  const char* ns;          // "::zorvant::eco"
  const char* prefix;      // "Eco"
  const char* part_name;   // "plek_eco"
  const OBIK_CALLBACK* callbacks;
  int (*register_fn)();
  void (*unregister_fn)();
};
const PLEK_PACKAGE_INFO* plek_packages();  // five entries in load order
inline constexpr int PLEK_PACKAGE_COUNT = 5;

// The handler of a command whose work is not available yet: parses the
// arguments, then fails with a clear error.
int plek_not_available(int record, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

extern "C" {
int Eco_Init(Tcl_Interp* interp);
int Eco_Unload(Tcl_Interp* interp, int flags);
int Eco_advanced_Init(Tcl_Interp* interp);
int Eco_advanced_Unload(Tcl_Interp* interp, int flags);
int Fitter_draw_Init(Tcl_Interp* interp);
int Fitter_draw_Unload(Tcl_Interp* interp, int flags);
int Fitter_utilities_Init(Tcl_Interp* interp);
int Fitter_utilities_Unload(Tcl_Interp* interp, int flags);
int Netlist_Init(Tcl_Interp* interp);
int Netlist_Unload(Tcl_Interp* interp, int flags);

int plek_eco_register_tcl();
void plek_eco_unregister_tcl();
int plek_eco_advanced_register_tcl();
void plek_eco_advanced_unregister_tcl();
int plek_fitter_draw_register_tcl();
void plek_fitter_draw_unregister_tcl();
int plek_fitter_utilities_register_tcl();
void plek_fitter_utilities_unregister_tcl();
int plek_netlist_register_tcl();
void plek_netlist_unregister_tcl();
}
