// Steps whose engine is not part of this build, and the defaults of the build.
#include "lur/lur_steps.h"

#include "lur_impl.h"

#include <fmt/format.h>

namespace {

std::string count_text(size_t n, const char* what) { return fmt::format("{} {}{}", n, what, n == 1 ? "" : "s"); }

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
    LUR_ROUTE_OUTCOME out;
    if (request.sinks.empty()) return out;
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
    r.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
    r.implement_status = LUR_IMPLEMENT_ILLEGAL_LOCATION;
    return r;
  }
  LUR_STEP_OUTCOME legalize(LUR&, const LUR_LEGALITY_REQUEST& request) override
  {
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
    return LUR_STEP_OUTCOME::failure(
        LUR_IMPLEMENT_DONT_TOUCH_NODE,
        fmt::format("the timing update (STA mode {}) needs the timing library (platform/timing), which is not "
                    "part of this build; set the STA mode to 0 to implement without timing",
                    int(request.mode)));
  }
};

}  // namespace

std::shared_ptr<LUR_PLACER> lur_unavailable_placer() { return std::make_shared<UNAVAILABLE_PLACER>(); }
std::shared_ptr<LUR_ROUTER> lur_unavailable_router() { return std::make_shared<UNAVAILABLE_ROUTER>(); }
std::shared_ptr<LUR_LEGALITY> lur_unavailable_legality() { return std::make_shared<UNAVAILABLE_LEGALITY>(); }
std::shared_ptr<LUR_TIMING> lur_unavailable_timing() { return std::make_shared<UNAVAILABLE_TIMING>(); }

#ifdef LUR_HAVE_SKERRY
std::shared_ptr<LUR_ROUTER> lur_skerry_router();
std::shared_ptr<LUR_ROUTER> lur_default_router() { return lur_skerry_router(); }
#else
std::shared_ptr<LUR_ROUTER> lur_default_router() { return lur_unavailable_router(); }
#endif

#ifdef LUR_HAVE_PLACE
std::shared_ptr<LUR_PLACER> lur_place_placer();
std::shared_ptr<LUR_LEGALITY> lur_lab_legality();
std::shared_ptr<LUR_LEGALITY> lur_engine_legality();
std::shared_ptr<LUR_PLACER> lur_default_placer() { return lur_place_placer(); }
#ifdef LUR_HAVE_LEGALITY
std::shared_ptr<LUR_LEGALITY> lur_default_legality() { return lur_engine_legality(); }
#else
std::shared_ptr<LUR_LEGALITY> lur_default_legality() { return lur_lab_legality(); }
#endif
#else
std::shared_ptr<LUR_PLACER> lur_default_placer() { return lur_unavailable_placer(); }
std::shared_ptr<LUR_LEGALITY> lur_default_legality() { return lur_unavailable_legality(); }
#endif

#ifdef LUR_HAVE_TIMING
std::shared_ptr<LUR_TIMING> lur_kem_timing();
std::shared_ptr<LUR_TIMING> lur_default_timing() { return lur_kem_timing(); }
#else
std::shared_ptr<LUR_TIMING> lur_default_timing() { return lur_unavailable_timing(); }
#endif

#ifndef LUR_HAVE_LEGALITY
std::string lur_ale_legal(LUR&, const std::vector<LAB_ATOM>&, int) { return ""; }
LUR_STEP_OUTCOME lur_check_clocks(LUR&, const std::vector<NLX_ATOM_NODE*>&, bool) { return LUR_STEP_OUTCOME::success(); }
bool lur_site_clocks_ok(LUR&, const NLX_ATOM_NODE*, uint32_t) { return false; }
std::shared_ptr<GOTE_VOLU_MANAGER> lur_make_volu_manager(LUR::IMPL&) { return nullptr; }
void lur_volu_manager_forget(LUR::IMPL& engine, const boost::unordered_flat_set<const NLX_ATOM_NODE*>&)
{
  engine.clock_use_nodes.clear();
}
#endif

#ifndef LUR_HAVE_X3N3
bool lur_port_map_update(LUR::IMPL& engine, const std::vector<NLX_ATOM_NODE*>&)
{
  engine.port_map_nodes.clear();
  engine.port_map_terms.clear();
  return true;
}
void lur_port_map_forget(LUR::IMPL& engine, const boost::unordered_flat_set<const NLX_ATOM_NODE*>&)
{
  engine.port_map_nodes.clear();
  engine.port_map_terms.clear();
}
#endif
