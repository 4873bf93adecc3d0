// The Tcl command layer: package set-up, command definitions, the argument
// parser and its getters, collections handed to Tcl, evaluation helpers.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ------------------------------------------------------------- interpreter

// The one interpreter of the process; null until the host hands it over.
Tcl_Interp* obik_get_interpreter();
void obik_set_interpreter(Tcl_Interp* interp);

// True while packages are loaded dynamically (no static announcement at load).
bool obik_is_dynamically_loading();
void obik_set_dynamically_loading(bool on);

// True when the shell is driven by the graphical front end.
bool obik_is_ipc_sh_mode();
void obik_set_ipc_sh_mode(bool on);

// ----------------------------------------------------------- package set-up

// One row of a package's command table; a row of zeros ends the table.
struct OBIK_CALLBACK {
  intptr_t leading;
  const char* name;
  Tcl_ObjCmdProc* proc;
};

void obik_begin_package_setup(const char* ns, const char* version, const char* lib_file, const char* lib_part,
                              bool unregistering);
// Creates one Tcl command per row in the namespace of the open set-up.
void obik_register_callbacks(const OBIK_CALLBACK* callbacks);
void obik_end_package_setup();
// How many registered commands are running now (1 inside a command called
// from a script, more when that command evaluates others).
int obik_running_commands();
// Deletes the commands of the open set-up's package from the interpreter.
void obik_unregister_package(Tcl_Interp* interp);

// Fully qualified names of the commands a package created ("::zorvant::eco::make_connection"...).
std::vector<std::string> obik_package_commands(const std::string& ns);
// Namespaces of the packages registered so far, in registration order.
std::vector<std::string> obik_registered_packages();

// ------------------------------------------------------ command definitions

enum OBIK_ARG_KIND : int32_t {
  OBIK_ARG_SWITCH = 0,
  OBIK_ARG_STRING = 1,
  OBIK_ARG_INT = 3,
  OBIK_ARG_UINT = 4,
  OBIK_ARG_LIST = 5,
};

// One option row of a definition record; a row with id 0 ends the rows.
struct OBIK_ARG_DEFINITION {
  int32_t id;
  int32_t kind;
  bool positional;
  bool optional;
  const int32_t* allowed;  // null, or 0-terminated value ids
};

struct OBIK_CMD_DEFINITION {
  const char* package;
  const char* command;
  const char* (*arg_id_to_name)(int);
  int (*name_to_arg_id)(const char*);
  const char* (*value_id_to_name)(int);
  int (*name_to_value_id)(const char*);
  const OBIK_ARG_DEFINITION* options;
  const int32_t* const* exclusive;        // null, or null-terminated lists of 0-terminated ids
  const int32_t* const* one_of_required;  // same form
};

// Ids that every command's name lookup answers for the help switches.
inline constexpr int OBIK_HELP_ID_H = 1;
inline constexpr int OBIK_HELP_ID_HELP = 2;
inline constexpr int OBIK_HELP_ID_LONG_HELP = 3;

// A command object built from a definition record.
class OBIK_CMD {
public:
  // Throws std::invalid_argument when the record is malformed.
  explicit OBIK_CMD(const OBIK_CMD_DEFINITION* definition);
  ~OBIK_CMD();
  OBIK_CMD(const OBIK_CMD&) = delete;
  OBIK_CMD& operator=(const OBIK_CMD&) = delete;

  const OBIK_CMD_DEFINITION& definition() const { return *m_def; }
  const char* name() const { return m_def->command; }
  // "Usage: ..." text; the long form adds the option groups.
  std::string usage(bool long_form) const;
  // Number of objects built so far in this process (tests).
  static int constructed_count();

  struct ROW {
    int id;
    OBIK_ARG_KIND kind;
    bool positional;
    bool optional;
    std::vector<int> allowed;
    std::string name;
  };
  const std::vector<ROW>& rows() const { return m_rows; }
  const ROW* named_row(int id) const;
  const std::vector<const ROW*>& positional_rows() const { return m_positional; }
  const std::vector<std::vector<int>>& exclusive_groups() const { return m_exclusive; }
  const std::vector<std::vector<int>>& required_groups() const { return m_required; }
  std::string value_name(int id) const;

private:
  const OBIK_CMD_DEFINITION* m_def;
  std::vector<ROW> m_rows;
  std::vector<const ROW*> m_positional;
  std::vector<std::vector<int>> m_exclusive;
  std::vector<std::vector<int>> m_required;
};

// The parsed arguments of one call.
class OBIK_ARGS {
public:
  OBIK_ARGS();
  ~OBIK_ARGS();
  OBIK_ARGS(const OBIK_ARGS&) = delete;
  OBIK_ARGS& operator=(const OBIK_ARGS&) = delete;

  // Parses the words of a call (objv[0] is the command word). On a help
  // switch sets *help, leaves the usage in the result and returns TCL_OK;
  // on a malformed call leaves the error in the interpreter's result and
  // returns TCL_ERROR.
  int process_tcl_command_arguments(const OBIK_CMD& cmd, bool* help, int objc, Tcl_Obj* const objv[]);

  bool get_no_arg_option(int id) const;
  std::string get_one_arg_option(int id) const;
  Tcl_Obj* get_tcl_obj_one_arg_option(int id) const;
  int get_int_arg_option(int id, bool* given) const;
  unsigned get_uint_arg_option(int id, bool* given) const;
  // Value id of the given value; 0 when absent.
  int get_enum_arg_option(int id) const;
  bool is_option_specified_by_user(int id) const;

  // Positional words by argument id; id 0 names the command's only positional.
  std::string get_one_arg_pos_option(int id) const;
  Tcl_Obj* get_tcl_obj_one_arg_pos_option(int id) const;
  int get_int_arg_pos_option(bool* given, int id) const;
  unsigned get_uint_arg_pos_option(bool* given, int id) const;
  // Words of the command's list positional.
  std::vector<std::string> get_mult_arg_pos_option() const;

private:
  struct VALUE {
    int id = 0;
    Tcl_Obj* obj = nullptr;  // null for a switch
    int value_id = 0;
  };
  const VALUE* find(int id) const;
  const VALUE* find_positional(int id) const;
  void clear();

  const OBIK_CMD* m_cmd = nullptr;
  std::vector<VALUE> m_values;
  std::vector<Tcl_Obj*> m_list;
};

// ---------------------------------------------------------------- collections

// A collection handed to Tcl; the layer owns it once created.
class OBIK_TCL_COLLECTION_ITER {
public:
  virtual ~OBIK_TCL_COLLECTION_ITER() = default;
  virtual unsigned current_id() const = 0;
  virtual void rewind() = 0;
  virtual void next() = 0;
  virtual bool is_done() const = 0;
  virtual bool has_elements() const = 0;
  virtual size_t size() const = 0;
  virtual std::string current_string() const;
};

// Takes the iterator (the layer deletes it) and returns its handle text.
std::string obik_create_collection(OBIK_TCL_COLLECTION_ITER* iter, bool take_ownership);
// The collection of a handle; null when the handle is unknown.
OBIK_TCL_COLLECTION_ITER* obik_find_collection(const std::string& handle);
// Creates collection_size, collection_foreach and collection_to_list in the interpreter.
void obik_create_collection_commands(Tcl_Interp* interp);

// ------------------------------------------------------------- evaluation

// Evaluates a script in the interpreter; the result stays in the interpreter.
int obik_tcl_eval(Tcl_Interp* interp, const char* text, bool flag = false);
// Evaluates one command given as words, each word passed unchanged.
int obik_tcl_eval_words(Tcl_Interp* interp, const std::vector<std::string>& words);
// Sets the interpreter's result to the printf-formatted text.
void obik_error_msg_impl(Tcl_Interp* interp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Tcl_SplitList semantics; false on unbalanced braces.
bool obik_split_list(const std::string& text, std::vector<std::string>* out);
// Quotes one word as a Tcl list element.
std::string obik_quote_word(const std::string& word);
