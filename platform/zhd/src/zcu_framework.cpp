#include "zhd/zcu_framework.h"

#include "fio/fio.h"
#include "nlx/nlx_design.h"
#include "zhd/zhd_env.h"

std::string CMP_FACADE::get_compile_name() const { return m_env ? m_env->get_revision() : std::string(); }

ZCU_FRAMEWORK* ZCU_FRAMEWORK::get_zcu_instance()
{
  static ZCU_FRAMEWORK* framework = new ZCU_FRAMEWORK;
  return framework;
}

CMP_FACADE* ZCU_FRAMEWORK::get_facade()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return nullptr;
  m_facade = CMP_FACADE(env);
  return &m_facade;
}

namespace {

std::string write(const std::string& file, const std::string& content)
{
  std::string error;
  if (!fio_write_file_atomically(FIO_PATH(file), content, &error))
    return error.empty() ? "cannot write " + file : error;
  return "";
}

}  // namespace

std::string tren_dump_atom_netlist_to_txt_file(CMP_FACADE* facade, const std::string& file)
{
  if (!facade || !facade->get_env()) return "no compile is running";
  return write(file, nlx_dump_design(facade->get_env()->get_nlx_design()));
}

std::string tren_dump_atom_netlist_to_atm_file(CMP_FACADE* facade, const std::string& file)
{
  if (!facade || !facade->get_env()) return "no compile is running";
  return write(file, nlx_design_to_image(facade->get_env()->get_nlx_design()));
}

uint64_t tren_get_atom_netlist_cookie(CMP_FACADE* facade)
{
  if (!facade || !facade->get_env()) return 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : nlx_dump_design(facade->get_env()->get_nlx_design())) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}
