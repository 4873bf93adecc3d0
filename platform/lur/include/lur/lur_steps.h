// The steps of implement, each behind a small interface so that the placer,
// the router, the legality engines and the timing update plug in from their
// own libraries.
//
// A step changes the design only through the engine's choke points (LUR
// calls, netlist and routing writers), so the journal records everything it
// does and a restore undoes it. A step whose engine is not part of the build
// answers with a failure that says so; it never reports work it did not do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lur/lur_types.h"

class LUR;
class NLX_CHANGE_LISTENER;
class NLX_RE_ROUTING_LISTENER;

struct LUR_STEP_OUTCOME {
  uint8_t status = LUR_IMPLEMENT_SUCCESS;
  std::string message;  // why it failed ("" on success)
  bool ok() const { return status == LUR_IMPLEMENT_SUCCESS; }
  static LUR_STEP_OUTCOME success() { return {}; }
  static LUR_STEP_OUTCOME failure(uint8_t status, std::string message) { return {status, std::move(message)}; }
};

// Places nodes (through LUR::set_location).
class LUR_PLACER {
public:
  virtual ~LUR_PLACER() = default;
  virtual const char* name() const = 0;
  // Places every node of the list (all unplaced and in the design) legally.
  virtual LUR_STEP_OUTCOME place(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes,
                                 const LUR_IMPLEMENT_ARGS& args) = 0;
};

struct LUR_ROUTE_REQUEST {
  // Sinks to route; their old routing is already ripped up, each has a
  // driver, and both ends are placed.
  std::vector<NLX_ATOM_ITERM*> sinks;
  const LUR_IMPLEMENT_ARGS* args = nullptr;
};

struct LUR_ROUTE_OUTCOME {
  LUR_STEP_OUTCOME outcome;
  std::vector<NLX_ATOM_ITERM*> routed;   // sinks that have routing now
  std::vector<NLX_ATOM_ITERM*> failed;   // sinks left without
  std::unique_ptr<LUR_IR_RESULT> delays;  // per-hop delays of the routed sinks
};

// Routes connections (through the routing writers).
class LUR_ROUTER {
public:
  virtual ~LUR_ROUTER() = default;
  virtual const char* name() const = 0;
  virtual LUR_ROUTE_OUTCOME route(LUR& engine, const LUR_ROUTE_REQUEST& request) = 0;
  // Drops what the router keeps between calls only to start the next one
  // sooner (its search state over the routing graph); the next call builds
  // it again from the engine's element use, and routes as it would have.
  virtual void release_search_state() {}
};

struct LUR_LEGALITY_REQUEST {
  std::vector<NLX_ATOM_NODE*> nodes;   // nodes placed, moved or with changed connections
  std::vector<NLX_ATOM_ITERM*> sinks;  // connections routed by this implement
};

// Placement and clock legality.
class LUR_LEGALITY {
public:
  virtual ~LUR_LEGALITY() = default;
  virtual const char* name() const = 0;
  // Legality of what sits at a location (LAB capacity, ALP group, control
  // signals, clocks); no routing. With `commit` the check's bookkeeping is
  // recorded (global-signal use).
  virtual LUR_STEP_OUTCOME check_location(LUR& engine, uint32_t gid, int mode, bool commit) = 0;
  // Whether `node` could go to the free site `gid` (the engine has checked
  // the site class and that the site is free): LUR_FIND_LOC_SUCCESS or the
  // find status that says why not, with the implement status for status 8.
  virtual LUR_FIND_LOC_RESULT check_site(LUR& engine, NLX_ATOM_NODE* node, uint32_t gid) = 0;
  // The implement step: legalises what the request names.
  virtual LUR_STEP_OUTCOME legalize(LUR& engine, const LUR_LEGALITY_REQUEST& request) = 0;
};

struct LUR_TIMING_REQUEST {
  LUR_IMPLEMENT_STA_MODE mode = LUR_STA_PERFORM_ANALYSIS_ONLY;
  std::vector<NLX_ATOM_NODE*> nodes;   // nodes whose placement or connections changed
  std::vector<NLX_ATOM_ITERM*> sinks;  // connections whose routing changed
};

// The incremental timing update.
class LUR_TIMING {
public:
  virtual ~LUR_TIMING() = default;
  virtual const char* name() const = 0;
  virtual LUR_STEP_OUTCOME update(LUR& engine, const LUR_TIMING_REQUEST& request) = 0;
  // Listeners the engine passes every change it hears to (restores
  // included), so the timing follows the design while the engine holds the
  // process's listener slots. Null: none.
  virtual NLX_CHANGE_LISTENER* netlist_listener() { return nullptr; }
  virtual NLX_RE_ROUTING_LISTENER* routing_listener() { return nullptr; }
};

// Steps that refuse every piece of work (a test switches an engine off with
// them): each fails (when it has work) with a message naming the library.
std::shared_ptr<LUR_PLACER> lur_unavailable_placer();
std::shared_ptr<LUR_ROUTER> lur_unavailable_router();
std::shared_ptr<LUR_LEGALITY> lur_unavailable_legality();
std::shared_ptr<LUR_TIMING> lur_unavailable_timing();

// The default steps: the real engines.
std::shared_ptr<LUR_PLACER> lur_default_placer();
std::shared_ptr<LUR_ROUTER> lur_default_router();
std::shared_ptr<LUR_LEGALITY> lur_default_legality();
std::shared_ptr<LUR_TIMING> lur_default_timing();
