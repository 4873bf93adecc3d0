/*
 * Hands out one process-wide framework object whose facade wraps the current environment, and
 * through such a facade writes the atom netlist to a file or hashes it. The two dump functions
 * return an empty string on success and otherwise the reason. The rest turns the
 * NUM_PARALLEL_PROCESSORS assignment into a worker thread limit: initialize calls apply, apply
 * reads the assignment and hands it to choose, and choose only decides, without changing shared
 * state.
 */
#include "zhd/zcu_framework.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "fio/fio.h"
#include "gen/gen_threads.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

std::string CMP_FACADE::get_compile_name() const { return m_env ? m_env->get_revision() : std::string(); }

ZCU_FRAMEWORK* ZCU_FRAMEWORK::get_zcu_instance()
{
  // Created on the first call and never deleted, so the pointer stays valid even while other
  // static objects are destroyed at exit.
  static ZCU_FRAMEWORK* framework = new ZCU_FRAMEWORK;
  return framework;
}

CMP_FACADE* ZCU_FRAMEWORK::get_facade()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return nullptr;
  // The same member is overwritten on each call, so a pointer returned earlier sees the new
  // environment too.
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
  // 64-bit FNV-1a over the text dump, so equal dumps give equal cookies; the result is 0 when
  // there is no environment.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : nlx_dump_design(facade->get_env()->get_nlx_design())) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

ZCU_THREAD_CHOICE ZCU_THREAD_RESOURCE_MANAGER::choose(std::string_view value, unsigned hardware)
{
  ZCU_THREAD_CHOICE choice;
  hardware = std::max(1u, hardware);
  std::string word(value);
  // For a value of blanks only, the search gives npos and this erases everything; the next line
  // then computes npos + 1 = 0, which is harmless on the empty word.
  word.erase(0, word.find_first_not_of(" \t"));
  word.erase(word.find_last_not_of(" \t") + 1);
  if (word.empty()) return choice;
  std::string upper = word;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (upper == "ALL") {
    choice.threads = hardware;
    choice.text = fmt::format(
        "Parallel steps use all {} processor threads of this machine (NUM_PARALLEL_PROCESSORS ALL)", hardware);
    return choice;
  }
  unsigned long asked = 0;
  // At most nine digits means at most 999999999, so stoul cannot overflow or throw. A sign or a
  // decimal point fails the digit test.
  const bool digits =
      word.size() <= 9 && std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  if (digits) asked = std::stoul(word);
  if (!digits || asked == 0) {
    choice.warning = true;
    choice.text = fmt::format(
        "NUM_PARALLEL_PROCESSORS '{}' is neither ALL nor a whole number of at least 1: parallel "
        "steps use the default of {} threads",
        word, std::min(8u, hardware));
    return choice;
  }
  // Asking for 16 on a machine with 8 gives 8 threads and the first text; asking for 4 gives 4 and
  // the second.
  choice.threads = unsigned(std::min<unsigned long>(asked, hardware));
  choice.text = asked > hardware
                    ? fmt::format(
                          "Parallel steps use {} processor threads: NUM_PARALLEL_PROCESSORS asks for {}, this "
                          "machine has {}",
                          choice.threads, asked, hardware)
                    : fmt::format(
                          "Parallel steps use {} of the {} processor threads of this machine "
                          "(NUM_PARALLEL_PROCESSORS {})",
                          choice.threads, hardware, asked);
  return choice;
}

ZCU_THREAD_CHOICE ZCU_THREAD_RESOURCE_MANAGER::apply()
{
  std::string value;
  if (ZHD_PROJECT* project = zhd_get_open_project())
    value = project->assignments().get_global("NUM_PARALLEL_PROCESSORS").value_or("");
  ZCU_THREAD_CHOICE choice = choose(value, gen_hardware_thread_count());
  // Set even without a project or a usable value; the limit is then the default that choose left
  // in threads.
  gen_set_worker_thread_limit(choice.threads);
  return choice;
}

unsigned ZCU_THREAD_RESOURCE_MANAGER::initialize(CMP_FACADE*, bool post)
{
  const ZCU_THREAD_CHOICE choice = apply();
  // `post` governs the message only; the limit is already in force.
  if (post && !choice.text.empty())
    msg_post_text(choice.warning ? MSG_POST_TYPE_WARNING : MSG_POST_TYPE_INFO, choice.text);
  return gen_worker_thread_count();
}
