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
