// The block-configuration model: every top-level place block of a kind that
// has a block definition is one configuration instance (its id is the
// block's location id, the unfolded instance of WUX). A block definition
// lists the block's attributes: whether each is valid for the block, whether
// a user may change it after the fit, whether its value is a symbol (one of
// the listed value names) or a bit vector (of a fixed width), and its
// default. An instance's values are the defaults unless the chip's block
// settings (NLX_DESIGN::block_settings, saved with the design) say
// otherwise; setting a value writes there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "ztl/ztl_containers.h"

class DEV_DEVICE;
class NLX_DESIGN;

enum class HEVX_VALUE_KIND { SYMBOL, BITVEC, OTHER };

struct HEVX_ATTRIBUTE {
  std::string name;    // lower case
  std::string intent;  // what the attribute sets, for messages
  HEVX_VALUE_KIND kind = HEVX_VALUE_KIND::SYMBOL;
  bool valid = true;       // the block has the attribute
  bool modifiable = true;  // a user may change it after the fit
  bool settable = true;    // the configuration accepts a new value now
  std::vector<std::string> values;  // SYMBOL: the value names, the first the default
  size_t width = 0;                 // BITVEC: number of bits
  std::string default_bits;         // BITVEC: base-2 text, most significant first
  // Whether `value` can be this attribute's setting: a listed value name
  // (exact text), or base-2 text of exactly `width` digits.
  bool accepts(std::string_view value) const;
  bool can_set() const { return settable; }
};

class HEVX_BLOCK_DEFINITION {
public:
  HEVX_BLOCK_DEFINITION(std::string name, std::vector<HEVX_ATTRIBUTE> attributes)
      : m_name(std::move(name)), m_attributes(std::move(attributes))
  {
  }
  const std::string& get_name() const { return m_name; }
  // Every attribute the definition holds, in its own order.
  const std::vector<HEVX_ATTRIBUTE>& attributes() const { return m_attributes; }
  // The attribute record of that name; null when the definition has none.
  const HEVX_ATTRIBUTE* get_attribute(std::string_view name) const;
  bool is_valid_attribute(std::string_view name) const;
  bool is_modifiable(std::string_view name) const;
  bool is_symbol_valued(std::string_view name) const;
  bool is_bitvec_valued(std::string_view name) const;
  bool accepts(std::string_view name, std::string_view value) const;
  // The intent of the attribute; "" when there is none.
  std::string get_intent_name(std::string_view name) const;

private:
  std::string m_name;
  std::vector<HEVX_ATTRIBUTE> m_attributes;
};

// The definition of a block kind (DEV_ELEMENT_ENUM); null for kinds without
// configuration.
const HEVX_BLOCK_DEFINITION* hevx_block_definition(uint16_t element);

// The settings of a block instance, by setting name (in name order).
using HEVX_SETTINGS = std::map<std::string, std::string>;

class HEVX_INSTANCE {
public:
  HEVX_INSTANCE(NLX_DESIGN* chip, const DEV_DEVICE* device, int64_t id, const HEVX_BLOCK_DEFINITION* definition,
                const HEVX_SETTINGS* derived = nullptr)
      : m_chip(chip), m_device(device), m_id(id), m_definition(definition), m_derived(derived)
  {
  }
  int64_t get_id() const { return m_id; }
  const HEVX_BLOCK_DEFINITION& get_definition() const { return *m_definition; }
  // "<kind>_X<x>_Y<y>_N<z>" of the block.
  std::string get_name() const;
  // The die's configuration, which holds every block instance.
  std::string get_parent_name() const;
  // The instance path, parts joined by `separator`.
  std::string get_path_str(std::string_view separator = "/") const;

  // The current values; the attribute must be of the kind asked for.
  std::string get_symbol(std::string_view attribute) const;
  ZTL_BOOL_VECTOR get_bitvec(std::string_view attribute) const;
  // Store a new value in the chip's block settings; false (nothing stored)
  // when the attribute is not of that kind or the value is not accepted.
  // A value equal to the default removes the setting.
  bool set_symbol(std::string_view attribute, const std::string& value);
  bool set_bitvec(std::string_view attribute, const ZTL_BOOL_VECTOR& bits);

  // Every setting of the block: "attr.<name>" for each attribute the block
  // has (its current value: symbol name or base-2 text), then the settings
  // derived from what the design places and routes in the block (an
  // instance of a configuration chip, HEVX_CHIP; none otherwise).
  HEVX_SETTINGS get_settings() const;

private:
  NLX_DESIGN* m_chip;
  const DEV_DEVICE* m_device;
  int64_t m_id;
  const HEVX_BLOCK_DEFINITION* m_definition;
  const HEVX_SETTINGS* m_derived;
};

// A block configuration of a chip: the top-level block instances it holds
// and, for each, the settings derived from the design (written by the
// translation-unit builders of x3n3_units.h). A dense chip holds every block
// of the device that has a definition; a sparse one the ids it was made with.
class HEVX_CHIP {
public:
  static std::unique_ptr<HEVX_CHIP> create_dense(NLX_DESIGN* design);
  // Ids that are no configured block of the design's device are left out.
  static std::unique_ptr<HEVX_CHIP> create_sparse(NLX_DESIGN* design, const std::vector<int64_t>& ids);

  NLX_DESIGN* get_design() const { return m_design; }
  bool is_dense() const { return m_dense; }
  size_t num_top_level_instance_ids() const { return m_dense ? m_dense_count : m_ids.size(); }
  bool has_top_level_instance(int64_t id) const;
  // The instance (reading this chip's derived settings); none when the chip
  // does not hold it. Valid while the chip lives and the setting is not cleared.
  std::optional<HEVX_INSTANCE> get_top_level_instance(int64_t id) const;
  // The derived settings of a held instance, to be written (null when the
  // chip does not hold it).
  HEVX_SETTINGS* derived_settings(int64_t id);
  void clear_derived_settings(int64_t id);

private:
  HEVX_CHIP(NLX_DESIGN* design, bool dense) : m_design(design), m_dense(dense) {}
  NLX_DESIGN* m_design;
  bool m_dense;
  size_t m_dense_count = 0;
  std::vector<int64_t> m_ids;  // sparse: ascending
  std::unordered_map<int64_t, HEVX_SETTINGS> m_derived;
};

// Adds a value to a setting: a setting given two values (two atoms or two
// routes claiming one resource) holds both, in text order, joined by ';',
// whatever order they came in.
void hevx_add_setting(HEVX_SETTINGS& settings, const std::string& name, const std::string& value);

// The configuration instance id of an unfolded instance (a top-level place
// block): the block itself when its kind has a definition, else -1.
int64_t hevx_instance_index(const DEV_DEVICE* device, int64_t unfolded_instance);
// The instance of that id in the chip (its device is the chip's).
std::optional<HEVX_INSTANCE> hevx_get_instance(NLX_DESIGN* chip, int64_t id);

// Base-2 text of bits, most significant (last) bit first, and back; the
// reverse is empty for a text with a character other than 0 and 1.
std::string hevx_bits_to_text(const ZTL_BOOL_VECTOR& bits);
std::optional<ZTL_BOOL_VECTOR> hevx_bits_from_text(std::string_view text);
// "0x" and (n + 3) / 4 upper-case hexadecimal digits of n bits.
std::string hevx_bits_to_hex(const ZTL_BOOL_VECTOR& bits);
