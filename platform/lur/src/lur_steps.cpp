// Steps that refuse every piece of work (a test switches an engine off with
// them), and the default steps: the real engines.
#include "lur/lur_steps.h"

#include "lur_impl.h"

#include <fmt/format.h>

namespace {

// Adds a plain "s" for every count but one: 0 gives "0 nodes", 1 gives "1 node". Only nouns with a
// regular plural fit, as the two used here do.
std::string count_text(size_t n, const char* what) { return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s"); }

// Succeeds only on an empty list, so a run that has nothing to place is not stopped by the missing
// placer.
class UNAVAILABLE_PLACER final : public LUR_PLACER {
public:
  const char* name() const override { return "unavailable"; }
  LUR_STEP_OUTCOME place(LUR&, const std::vector<NLX_ATOM_NODE*>& nodes, const LUR_IMPLEMENT_ARGS&) override
  {
    if (nodes.empty()) return LUR_STEP_OUTCOME::success();
    return LUR_STEP_OUTCOME::failure(
        LUR_IMPLEMENT_INCOMPLETE_PLACEMENT,
        fmt::format("placing {} needs the placer (platform/place), which is not part of this build",
                    count_text(nodes.size(), "node")));
  }
};

class UNAVAILABLE_ROUTER final : public LUR_ROUTER {
public:
  const char* name() const override { return "unavailable"; }
  LUR_ROUTE_OUTCOME route(LUR&, const LUR_ROUTE_REQUEST& request) override
  {
    // A request without sinks gets the outcome as it is constructed, with no failed sinks added.
    LUR_ROUTE_OUTCOME out;
    if (request.sinks.empty()) return out;
    // The whole request is handed back as failed, so the list of failed sinks agrees with the
    // refusal set next.
    out.failed = request.sinks;
    out.outcome = LUR_STEP_OUTCOME::failure(
        LUR_IMPLEMENT_NO_ROUTE,
        fmt::format("routing {} needs the router (platform/skerry), which is not part of this build",
                    count_text(request.sinks.size(), "connection")));
    return out;
  }
};

class UNAVAILABLE_LEGALITY final : public LUR_LEGALITY {
public:
  const char* name() const override { return "unavailable"; }
  // Has no way to succeed, unlike the steps that take lists: a location query names one location,
  // so there is no empty case.
  LUR_STEP_OUTCOME check_location(LUR&, uint32_t gid, int, bool) override
  {
    return LUR_STEP_OUTCOME::failure(
        LUR_IMPLEMENT_ILLEGAL_LOCATION,
        fmt::format("the legality of location {} cannot be checked: the legality engines (platform/legality) are "
                    "not part of this build",
                    gid));
  }
  LUR_FIND_LOC_RESULT check_site(LUR&, NLX_ATOM_NODE*, uint32_t) override
  {
    LUR_FIND_LOC_RESULT r;
    // The result carries two status fields; both are set so that a caller reading either one sees
    // the refusal. No text goes with it.
    r.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
    r.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    return r;
  }
  LUR_STEP_OUTCOME legalize(LUR&, const LUR_LEGALITY_REQUEST& request) override
  {
    // Both lists must be empty to succeed. Two nodes without sinks are refused as "legalising 2
    // nodes and 0 connections".
    if (request.nodes.empty() && request.sinks.empty()) return LUR_STEP_OUTCOME::success();
    return LUR_STEP_OUTCOME::failure(
        LUR_IMPLEMENT_ILLEGAL_LOCATION,
        fmt::format("legalising {} and {} needs the legality engines (platform/legality), which are not part of "
                    "this build",
                    count_text(request.nodes.size(), "node"), count_text(request.sinks.size(), "connection")));
  }
};

class UNAVAILABLE_TIMING final : public LUR_TIMING {
public:
  const char* name() const override { return "unavailable"; }
  LUR_STEP_OUTCOME update(LUR&, const LUR_TIMING_REQUEST& request) override
  {
    if (request.nodes.empty() && request.sinks.empty()) return LUR_STEP_OUTCOME::success();
    // The status does not say that a library is absent; only the text gives that cause, along with
    // the mode as a number.
    return LUR_STEP_OUTCOME::failure(
        LUR_IMPLEMENT_DONT_TOUCH_NODE,
        fmt::format("the timing update (STA mode {}) needs the timing library (platform/timing), which is not "
                    "part of this build; set the STA mode to 0 to implement without timing",
                    int(request.mode)));
  }
};

}  // namespace

// Each call makes a new object owned by the caller's pointer. These classes hold no state, so
// instances are interchangeable.
std::shared_ptr<LUR_PLACER> lur_unavailable_placer() { return std::make_shared<UNAVAILABLE_PLACER>(); }
std::shared_ptr<LUR_ROUTER> lur_unavailable_router() { return std::make_shared<UNAVAILABLE_ROUTER>(); }
std::shared_ptr<LUR_LEGALITY> lur_unavailable_legality() { return std::make_shared<UNAVAILABLE_LEGALITY>(); }
std::shared_ptr<LUR_TIMING> lur_unavailable_timing() { return std::make_shared<UNAVAILABLE_TIMING>(); }

// Declared here by hand, so the compiler does not compare these lines with the definitions. A
// changed name or parameter list shows up at link time, a changed return type perhaps not at all.
std::shared_ptr<LUR_ROUTER> lur_skerry_router();
std::shared_ptr<LUR_PLACER> lur_place_placer();
std::shared_ptr<LUR_LEGALITY> lur_engine_legality();
std::shared_ptr<LUR_TIMING> lur_kem_timing();

// The four defaults only forward, so another engine is made the default by changing the call here
// and its declaration above.
std::shared_ptr<LUR_PLACER> lur_default_placer() { return lur_place_placer(); }
std::shared_ptr<LUR_ROUTER> lur_default_router() { return lur_skerry_router(); }
std::shared_ptr<LUR_LEGALITY> lur_default_legality() { return lur_engine_legality(); }
std::shared_ptr<LUR_TIMING> lur_default_timing() { return lur_kem_timing(); }
