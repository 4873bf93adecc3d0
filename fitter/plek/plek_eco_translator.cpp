#include "plek_eco_translator.h"

#include <tcl.h>

#include <memory>

#include "cfg/cfg.h"
#include "obik/obik.h"
#include "plek_messages.h"

// ------------------------------------------------------------------ posting

namespace {

// The suppress-errors latch: read once per process, never cleared by a command.
struct SUPPRESS_ERRORS_LATCH {
  bool read = false;
  bool on = false;
};

SUPPRESS_ERRORS_LATCH& suppress_errors_latch()
{
  static SUPPRESS_ERRORS_LATCH latch;
  return latch;
}

// Cuts the text to its first PLEK_MAX_POST_TEXT bytes without splitting a
// UTF-8 sequence.
void cut_post_text(std::string& text)
{
  if (text.size() <= PLEK_MAX_POST_TEXT) return;
  size_t end = PLEK_MAX_POST_TEXT;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

Tcl_Obj* new_string_obj(std::string_view text) { return Tcl_NewStringObj(text.data(), int(text.size())); }

}  // namespace

void init_suppress_errors_flag()
{
  SUPPRESS_ERRORS_LATCH& latch = suppress_errors_latch();
  if (latch.read) return;
  latch.read = true;
  latch.on = cfg_is_on("rapid_eco_suppress_errors") || cfg_is_on("plek_eco_suppress_errors");
}

bool posting_suppresses_errors()
{
  init_suppress_errors_flag();
  return suppress_errors_latch().on;
}

void reset_suppress_errors_flag_for_testing() { suppress_errors_latch() = SUPPRESS_ERRORS_LATCH{}; }

void post_eco_message(MSG_POST* msg)
{
  std::unique_ptr<MSG_POST> owned(msg);
  if (!owned) return;
  init_suppress_errors_flag();
  if (suppress_errors_latch().on) owned->set_type(MSG_POST_TYPE_WARNING);
  owned->set_report(nullptr);
  owned->post();
}

void eval_post_message(std::string_view type, std::string text)
{
  cut_post_text(text);
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  Tcl_Obj* words[4] = {new_string_obj("post_message"), new_string_obj("-type"), new_string_obj(type),
                       new_string_obj(text)};
  Tcl_Obj* command = Tcl_NewListObj(4, words);
  Tcl_IncrRefCount(command);
  // A pure list is evaluated word by word, without substitution.
  Tcl_EvalObjEx(interp, command, 0);
  Tcl_DecrRefCount(command);
}

void post_node_not_found(const std::string& id_text, const std::string& name_text)
{
  if (id_text.empty() && !name_text.empty()) {
    post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(name_text));
    return;
  }
  post_eco_message(msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND());
  PLEK_DEBUG("Node with ID {} not found", id_text);
}
