// Designs read beside the process's shared state, and the traits they hold
// for the process's trait table until the process's own thread writes them.
#include <fmt/format.h>

#include <atomic>

#include "nlx/nlx_design.h"
#include "nlx/owlt.h"
#include "nlx_internal.h"

struct NLX_PENDING_TRAITS::IMPL {
  std::vector<std::unique_ptr<OWLT::DETAIL::DEFINITION>> definitions;
  struct VALUE_OF_OBJECT {
    const OWLT::DETAIL::DEFINITION* definition;  // one of `definitions`
    const void* object;
    OWLT::VALUE value;
  };
  std::vector<VALUE_OF_OBJECT> values;
};

NLX_PENDING_TRAITS::NLX_PENDING_TRAITS() = default;
NLX_PENDING_TRAITS::~NLX_PENDING_TRAITS() = default;
NLX_PENDING_TRAITS::NLX_PENDING_TRAITS(NLX_PENDING_TRAITS&&) noexcept = default;
NLX_PENDING_TRAITS& NLX_PENDING_TRAITS::operator=(NLX_PENDING_TRAITS&&) noexcept = default;

bool NLX_PENDING_TRAITS::empty() const { return !m || (m->definitions.empty() && m->values.empty()); }

namespace {

// The table's definitions of the pending ones, made where the table has none
// (in their order); empty with `why` when one has another type there, or
// in another pending read, and then nothing is made.
std::vector<const OWLT::DETAIL::DEFINITION*> define(
    const std::vector<std::unique_ptr<OWLT::DETAIL::DEFINITION>>& pending, std::string* why)
{
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  std::vector<const OWLT::DETAIL::DEFINITION*> out;
  for (size_t i = 0; i < pending.size(); ++i) {
    const OWLT::DETAIL::DEFINITION& d = *pending[i];
    const OWLT::DETAIL::DEFINITION* known = table.find_definition(d.kind(), d.name().name);
    for (size_t k = 0; !known && k < i; ++k)
      if (pending[k]->kind() == d.kind() && pending[k]->name().name == d.name().name) known = pending[k].get();
    if (known && known->type() != d.type()) {
      *why = fmt::format("trait {} has type {} in the file, but this process defines it with type {}", d.name().name,
                         int(d.type()), int(known->type()));
      return {};
    }
  }
  for (const auto& d : pending)
    out.push_back(table.find_or_create_definition(d->kind(), d->type(), d->name(), d->default_value()));
  return out;
}

}  // namespace

std::string NLX_PENDING_TRAITS::apply_definitions()
{
  if (!m) return {};
  std::string why;
  define(m->definitions, &why);
  m.reset();
  return why;
}

std::string NLX_PENDING_TRAITS::apply()
{
  if (!m) return {};
  std::string why;
  const std::vector<const OWLT::DETAIL::DEFINITION*> made = define(m->definitions, &why);
  if (!why.empty()) {
    m.reset();
    return why;
  }
  boost::unordered_flat_map<const OWLT::DETAIL::DEFINITION*, const OWLT::DETAIL::DEFINITION*> of;
  for (size_t i = 0; i < made.size(); ++i) of.emplace(m->definitions[i].get(), made[i]);
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  for (IMPL::VALUE_OF_OBJECT& v : m->values) table.set_value(*of.at(v.definition), v.object, std::move(v.value));
  m.reset();
  return {};
}

const OWLT::DETAIL::DEFINITION* NLX_PENDING_TRAITS_ACCESS::add_definition(NLX_PENDING_TRAITS& traits,
                                                                          OWLT::OBJECT_KIND kind, OWLT::TYPE_ENUM type,
                                                                          PIV_TRAIT_NAME name,
                                                                          std::optional<OWLT::VALUE> default_value)
{
  if (!traits.m) traits.m = std::make_unique<NLX_PENDING_TRAITS::IMPL>();
  traits.m->definitions.push_back(
      std::make_unique<OWLT::DETAIL::DEFINITION>(kind, type, std::move(name), std::move(default_value)));
  return traits.m->definitions.back().get();
}

void NLX_PENDING_TRAITS_ACCESS::add_value(NLX_PENDING_TRAITS& traits, const OWLT::DETAIL::DEFINITION* def,
                                          const void* object, OWLT::VALUE value)
{
  traits.m->values.push_back({def, object, std::move(value)});
}

// ------------------------------------------------------------ the scope

namespace {
// The innermost scope alive on this thread.
thread_local NLX_ASIDE_READ* t_aside = nullptr;
// The scopes alive on any thread. Every write to a netlist or routing asks
// whether its thread reads aside (to leave the listeners out), and a look at
// a thread-local variable of a shared library is a call: while no thread
// reads aside, which is nearly always, the count answers. A thread that
// opened a scope counted it before, so it never reads none for itself.
std::atomic<int> g_asides{0};
}  // namespace

NLX_ASIDE_READ::NLX_ASIDE_READ() : m_outer(t_aside)
{
  g_asides.fetch_add(1, std::memory_order_relaxed);
  t_aside = this;
}

NLX_ASIDE_READ::~NLX_ASIDE_READ()
{
  t_aside = m_outer;
  g_asides.fetch_sub(1, std::memory_order_relaxed);
}

bool NLX_ASIDE_READ::active() { return g_asides.load(std::memory_order_relaxed) != 0 && t_aside != nullptr; }

NLX_PENDING_TRAITS NLX_ASIDE_READ::take_traits() { return std::move(m_traits); }

void NLX_PENDING_TRAITS_ACCESS::hand_over(NLX_PENDING_TRAITS traits)
{
  if (!t_aside || !traits.m) return;
  NLX_PENDING_TRAITS& into = t_aside->m_traits;
  if (!into.m) {
    into.m = std::move(traits.m);
    return;
  }
  for (auto& d : traits.m->definitions) into.m->definitions.push_back(std::move(d));
  for (auto& v : traits.m->values) into.m->values.push_back(std::move(v));
}
