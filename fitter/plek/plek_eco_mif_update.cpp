// The memory-initialisation file update behind the eco word
// __legacy_update_mif_files: every RAM and LUT-RAM of the design that names
// an initialisation file takes the file's present contents, written through
// the edit engine (so undo takes them back). A file that is missing, cannot
// be read, has a bad line or does not fit the memory changes nothing and says
// why; the files that changed a memory are listed in one message.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_mif.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_messages.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace PLEK_ECO_BASIC {

namespace {

// The contents as the RAM's parameter holds them.
ZTL_BOOL_VECTOR contents_bits(const PLEK_MIF_CONTENTS& contents)
{
  ZTL_BOOL_VECTOR bits(size_t(contents.width) * contents.depth);
  for (size_t a = 0; a < contents.words.size(); ++a)
    for (uint32_t b = 0; b < contents.width; ++b)
      if ((contents.words[a] >> b) & 1u) bits.set(a * contents.width + b);
  return bits;
}

struct MIF_FILE {
  std::string path;  // as found on disk
  bool read = false;
  bool ok = false;
  PLEK_MIF_CONTENTS contents;
};

// Reads and parses a file once; a fault is posted once.
const MIF_FILE& load(MIF_FILE& file)
{
  if (file.read) return file;
  file.read = true;
  std::ifstream in(file.path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    post_eco_error("ECO: Cannot read the Memory Initialization File \"%s\".", file.path);
    return file;
  }
  PLEK_MIF_ERROR error;
  file.ok = parse_mif_text(text.str(), &file.contents, &error);
  if (!file.ok) {
    if (error.line > 0)
      post_eco_error("ECO: Memory Initialization File \"%s\", line %d: %s. Skipped updates for this file.", file.path,
                     error.line, error.reason);
    else
      post_eco_error("ECO: Memory Initialization File \"%s\": %s. Skipped updates for this file.", file.path,
                     error.reason);
  }
  return file;
}

}  // namespace

bool update_memory_init_files()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("root.has_design()");
  PLEK_DEBUG("Collecting MIF/HEX files");
  // The files the memories name, in netlist order, each once.
  std::vector<NLX_ATOM_NODE*> memories;
  std::vector<std::string> names;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_ram() && !node->is_lutram()) continue;
    const NLX_PARAM* file = node->find_parameter(NLX_PARAM_KIND::TEXT, NLX_TEXT_PARAM_INIT_FILE);
    if (!file || file->text.empty()) continue;
    memories.push_back(node);
    if (std::find(names.begin(), names.end(), file->text) == names.end()) names.push_back(file->text);
  }
  std::map<std::string, MIF_FILE> found;  // by the name the memories give
  for (const std::string& name : names) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(name, ec).lexically_normal();
    PLEK_DEBUG("    found: {}", path.string());
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
      post_msg_with_report_flag(msg_PLEK_ECO_MIF_NOT_FOUND(path.string()), false);
      continue;
    }
    found[name].path = path.string();
  }
  std::vector<std::string> processed;
  if (!found.empty()) {
    PLEK_DEBUG("Processing updates");
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("lur");
    for (NLX_ATOM_NODE* node : memories) {
      const std::string& name = node->find_parameter(NLX_PARAM_KIND::TEXT, NLX_TEXT_PARAM_INIT_FILE)->text;
      const auto it = found.find(name);
      if (it == found.end()) continue;
      const MIF_FILE& file = load(it->second);
      if (!file.ok) continue;
      const uint64_t width = node->get_uint_parameter_value(NLX_UINT_PARAM_RAM_DATA_WIDTH, 0);
      const uint64_t depth = node->get_uint_parameter_value(NLX_UINT_PARAM_RAM_DEPTH, 0);
      if (width != file.contents.width || depth != file.contents.depth) {
        post_eco_error("ECO: Memory Initialization File \"%s\" holds %u words of %u bits; memory %s has %u words of "
                       "%u bits. Skipped updates of this memory.",
                       file.path, file.contents.depth, file.contents.width, node_short_name(node),
                       unsigned(depth), unsigned(width));
        continue;
      }
      const ZTL_BOOL_VECTOR bits = contents_bits(file.contents);
      const ZTL_BOOL_VECTOR* now = node->get_bitvec_parameter_value(NLX_FLAGS_PARAM_INIT_CONTENTS);
      if (now && *now == bits) continue;
      if (!lur->engine().set_atom_parameter(node, LUR_FLAG_PARAM{NLX_FLAGS_PARAM_INIT_CONTENTS}, bits)) {
        post_eco_error("ECO: Cannot update memory %s: %s", node_short_name(node), lur->engine().last_error());
        continue;
      }
      processed.push_back(file.path);
    }
  }
  if (processed.empty()) {
    post_msg_with_report_flag(msg_PLEK_ECO_NO_MIFS_PROCESSED(), false);
    return true;
  }
  std::sort(processed.begin(), processed.end());
  processed.erase(std::unique(processed.begin(), processed.end()), processed.end());
  std::unique_ptr<MSG_POST> main(msg_PLEK_ECO_MIFS_PROCESSED());
  for (const std::string& path : processed) {
    MSG_POST* sub = msg_PLEK_ECO_PROCESSED_MIF_CONTENT(path);
    if (!sub) continue;
    sub->add_location(path.c_str(), MSG_TEXT_LOCATION_SCHEMA{0, 0}, "", "");
    if (main)
      main->add_msg(sub);
    else
      delete sub;
  }
  if (main) {
    main->set_report(nullptr);
    main->post();
  }
  return true;
}

}  // namespace PLEK_ECO_BASIC
