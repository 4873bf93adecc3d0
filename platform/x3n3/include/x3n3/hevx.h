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
#include <optional>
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

class HEVX_INSTANCE {
public:
  HEVX_INSTANCE(NLX_DESIGN* chip, const DEV_DEVICE* device, int64_t id, const HEVX_BLOCK_DEFINITION* definition)
      : m_chip(chip), m_device(device), m_id(id), m_definition(definition)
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

private:
  NLX_DESIGN* m_chip;
  const DEV_DEVICE* m_device;
  int64_t m_id;
  const HEVX_BLOCK_DEFINITION* m_definition;
};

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
