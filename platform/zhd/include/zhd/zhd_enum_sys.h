// Snapshot names and their order.
//
// A snapshot is a named stage of the compile whose design the database keeps:
// none 0, source 1, elaborated 2, partitioned 3, wysiwyg 4, synthesized 5,
// planned 6, early_placed 7, placed 8, routed 9, retimed 10, fastforward 11,
// final 12, _all 13, legacy 14, live 15, invalid 16. The value orders them:
// below 8 is before placement, 9 and above is routed or later, 12 is final.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "msg/msg.h"

struct ZHD_SNAPSHOT_BASE {
  enum ENUM : int {
    none = 0,
    source = 1,
    elaborated = 2,
    partitioned = 3,
    wysiwyg = 4,
    synthesized = 5,
    planned = 6,
    early_placed = 7,
    placed = 8,
    routed = 9,
    retimed = 10,
    fastforward = 11,
    final = 12,
    _all = 13,
    legacy = 14,
    live = 15,
    invalid = 16,
  };
  static constexpr std::array<const char*, 17> names = {
      "none",   "source",  "elaborated",  "partitioned", "wysiwyg", "synthesized", "planned", "early_placed", "placed",
      "routed", "retimed", "fastforward", "final",       "_all",    "legacy",      "live",    "invalid"};
};

// An enumeration with names: the value and its text. Parsing an empty or
// unknown text is an internal error (the library parses only texts it wrote);
// user input goes through try_parse.
template <class BASE>
class ZHD_ENUM_IMPL {
public:
  using ENUM = typename BASE::ENUM;
  static constexpr int count = int(BASE::names.size());

  constexpr ZHD_ENUM_IMPL() = default;
  constexpr ZHD_ENUM_IMPL(ENUM value) : m_value(value) {}

  // The value of `value` when it names one; nullopt otherwise.
  static constexpr std::optional<ZHD_ENUM_IMPL> from_int(int value)
  {
    if (value < 0 || value >= count) return std::nullopt;
    return ZHD_ENUM_IMPL(ENUM(value));
  }
  static std::optional<ZHD_ENUM_IMPL> try_parse(std::string_view str)
  {
    for (int i = 0; i < count; ++i)
      if (str == BASE::names[size_t(i)]) return ZHD_ENUM_IMPL(ENUM(i));
    return std::nullopt;
  }
  static ZHD_ENUM_IMPL parse(std::string_view str)
  {
    MSG_ASSERT(!str.empty(), "zhd");
    if (auto v = try_parse(str)) return *v;
    std::string condition = "Parse error: invalid enum string '" + std::string(str) + "'.";
    MSG_INTERNAL_ERROR::report(condition.c_str(), "zhd", __FILE__, __LINE__);
  }

  constexpr ENUM value() const { return m_value; }
  constexpr operator ENUM() const { return m_value; }
  constexpr const char* to_string() const { return BASE::names[size_t(m_value)]; }

private:
  ENUM m_value = ENUM(0);
};

using ZHD_SNAPSHOT = ZHD_ENUM_IMPL<ZHD_SNAPSHOT_BASE>;

// Snapshots the database stores a design at: source (1) to final (12).
constexpr bool zhd_is_storable_snapshot(ZHD_SNAPSHOT s)
{
  return s.value() >= ZHD_SNAPSHOT_BASE::source && s.value() <= ZHD_SNAPSHOT_BASE::final;
}

// Fitter stage words of the host's design commands.
inline constexpr std::array<const char*, 5> ZHD_STAGE_WORDS = {"plan", "place", "route", "retime", "finalize"};
inline bool zhd_is_stage_word(std::string_view word)
{
  for (const char* w : ZHD_STAGE_WORDS)
    if (word == w) return true;
  return false;
}

// The stage word that loads a snapshot: final -> finalize, retimed -> retime,
// routed -> route, placed -> place, planned and synthesized -> plan; "" for
// snapshots the design load does not accept.
constexpr const char* zhd_stage_of_snapshot(ZHD_SNAPSHOT s)
{
  switch (s.value()) {
    case ZHD_SNAPSHOT_BASE::final: return "finalize";
    case ZHD_SNAPSHOT_BASE::retimed: return "retime";
    case ZHD_SNAPSHOT_BASE::routed: return "route";
    case ZHD_SNAPSHOT_BASE::placed: return "place";
    case ZHD_SNAPSHOT_BASE::planned:
    case ZHD_SNAPSHOT_BASE::synthesized: return "plan";
    default: return "";
  }
}

// Names the snapshot relabelling accepts: synthesized, planned, placed,
// routed, retimed, final and "finalized" (= final).
inline std::optional<ZHD_SNAPSHOT> zhd_parse_relabel_snapshot(std::string_view name)
{
  if (name == "finalized") return ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::final);
  auto s = ZHD_SNAPSHOT::try_parse(name);
  if (!s) return std::nullopt;
  switch (s->value()) {
    case ZHD_SNAPSHOT_BASE::synthesized:
    case ZHD_SNAPSHOT_BASE::planned:
    case ZHD_SNAPSHOT_BASE::placed:
    case ZHD_SNAPSHOT_BASE::routed:
    case ZHD_SNAPSHOT_BASE::retimed:
    case ZHD_SNAPSHOT_BASE::final: return s;
    default: return std::nullopt;
  }
}
