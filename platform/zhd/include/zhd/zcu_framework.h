// The compiler framework: the facade of the running compile and the fitter
// environment's netlist dumps and netlist cookie.
//
// A compile runs while the fitter holds a design (TREN_ENV exists); its
// facade names the compile after the project revision. The text dump is the
// readable design listing (one block per netlist, atom and term); the ".atm"
// form is the design's snapshot image. The cookie is a 64-bit FNV-1a hash of
// the text dump: equal netlists give equal cookies, and any change of atoms,
// names, parameters, connections or placement changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TREN_ENV;

class CMP_FACADE {
public:
  explicit CMP_FACADE(TREN_ENV* env) : m_env(env) {}
  virtual ~CMP_FACADE() = default;
  // The name of the compile: its project revision.
  virtual std::string get_compile_name() const;
  TREN_ENV* get_env() const { return m_env; }

private:
  TREN_ENV* m_env;
};

class ZCU_FRAMEWORK {
public:
  static ZCU_FRAMEWORK* get_zcu_instance();
  // The facade of the running compile; null when none runs.
  CMP_FACADE* get_facade();

private:
  CMP_FACADE m_facade{nullptr};
};

// Write the facade's atom netlist (atomically); "" on success, else why not.
std::string tren_dump_atom_netlist_to_txt_file(CMP_FACADE* facade, const std::string& file);
std::string tren_dump_atom_netlist_to_atm_file(CMP_FACADE* facade, const std::string& file);
uint64_t tren_get_atom_netlist_cookie(CMP_FACADE* facade);

// The worker threads of the compile's parallel steps, chosen once per process
// from the open project's NUM_PARALLEL_PROCESSORS assignment: "ALL" takes
// every processor thread of the machine, a whole number that many (at most
// the machine's), and no assignment leaves the default (the machine's threads,
// at most 8). A value that is neither is warned about, naming it, and the
// default stays.
struct ZCU_THREAD_CHOICE {
  unsigned threads = 0;  // 0: the default (no limit set)
  std::string text;      // what was chosen, or why the value was not taken
  bool warning = false;  // the value was not taken
};

class ZCU_THREAD_RESOURCE_MANAGER {
public:
  // The choice for an assignment's value ("" when there is none) on a machine
  // of `hardware` processor threads.
  static ZCU_THREAD_CHOICE choose(std::string_view value, unsigned hardware);
  // Applies the open project's assignment to this process's worker threads
  // and returns the choice.
  static ZCU_THREAD_CHOICE apply();
  // apply(); with `post`, says what it chose (an info line, or a warning).
  // Returns the threads the parallel steps now use.
  static unsigned initialize(CMP_FACADE* facade, bool post);
};
