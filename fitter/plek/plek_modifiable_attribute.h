// Settings a user may change on a placed design without a new compile: the
// block attributes of the configuration block that holds a node, and the
// parameters of an atom whose definition marks them user-modifiable.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class NLX_ATOM_NODE;

// (type name, instance path) of every network-on-chip node with a
// user-modifiable parameter, in netlist order. Always true.
bool collect_modifiable_nodes(std::vector<std::pair<std::string, std::string>>& nodes);
// Attribute name -> setting of the node's block; false when the node is
// unplaced or its block has no configuration instance.
bool collect_modifiable_attributes(NLX_ATOM_NODE* node, std::map<std::string, std::string>& attributes);
// Parameter name -> (setting, alternative settings); true when one was entered.
bool collect_modifiable_params(NLX_ATOM_NODE* node, std::map<std::string, std::pair<std::string, std::string>>& params);

// Stores a new setting of one block attribute; false (nothing changed) with
// the reason in `why` (no message is posted).
bool set_modifiable_attribute(NLX_ATOM_NODE* node, const std::string& attribute, const std::string& value,
                              std::string* why = nullptr);
// Checks and stores a new value of one parameter; refusals are posted.
bool set_modifiable_param(NLX_ATOM_NODE* node, const std::string& param, const std::string& value);
// The whole change of eco_edit_modifiable_param: set the value, check the
// node's legality, rework its configuration and show its parameters table
// under `name`; posts the outcome. A value that cannot be completed (the
// rework fails) is taken back, so a failure leaves the node as it was.
// False when the command fails.
bool edit_modifiable_param(NLX_ATOM_NODE* node, const std::string& param, const std::string& value,
                           const std::string& name);
// Brings the node's configuration (its port map entries) in line after a
// parameter change; false when the node has none (it is not placed).
bool rework_translation_unit_of_node(NLX_ATOM_NODE* node);
// Whether the node, where it is, is still legal: an unplaced node is.
bool check_atom_post_fit_legality(NLX_ATOM_NODE* node);

// The value texts the setting queries return: the attribute's symbol name,
// its bits as "0x..." or "Unkown"; nothing when the node is unplaced, has no
// configuration instance or its block has no such attribute (the reason in
// `why`).
bool get_attribute_setting_text(NLX_ATOM_NODE* node, const std::string& attribute, std::string* text,
                                std::string* why);
// The parameter's value name, base-2 bits or decimal number; nothing when
// the definition has no such parameter (posted) or its kind is not read here.
bool get_parameter_setting_text(NLX_ATOM_NODE* node, const std::string& param, std::string* text);
