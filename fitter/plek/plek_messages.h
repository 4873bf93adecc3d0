// The library's message catalogue: the ids of its messages, registered with
// the messaging library while the library is loaded, and one constructor per
// message. A constructor returns a new message that its caller owns; callers
// hand it to post_eco_message, which posts and deletes it, or attach it to
// another message with MSG_POST::add_msg. Warning and information
// constructors return the empty variant (MSG_W_NULL, MSG_I_NULL) when the
// message index suppresses the id; error constructors always fill the message.
#pragma once

#include <string>

#include "msg/msg.h"

// Number of message ids the library registers.
inline constexpr int PLEK_MESSAGE_ID_COUNT = 61;

// Ids of the messages that have a constructor.
inline constexpr unsigned PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE = 20803;
// The ids stand in byte order of their names, not of their numbers, and the constructors below
// keep the same order. A letter sorts before an underscore, so LUTMASK_MOD_FAIL comes before
// LUT_IS_ENCRYPTED and MODIFIED_NODES_UNPLACED before MODIFIED_NODE_UNCONNECTED. With the id
// above, the list holds 56 entries against a PLEK_MESSAGE_ID_COUNT of 61, so five registered ids
// have no constructor here.
inline constexpr unsigned PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST = 20879;
inline constexpr unsigned PLEK_ECO_CANNOT_REMOVE_TYPE = 21878;
inline constexpr unsigned PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION = 20889;
inline constexpr unsigned PLEK_ECO_CANNOT_TIE_TO_GND_VCC = 20890;
inline constexpr unsigned PLEK_ECO_CANNOT_UNPLACE_TYPE = 23718;
inline constexpr unsigned PLEK_ECO_CLOCK_FAILURE_SUB = 21959;
inline constexpr unsigned PLEK_ECO_COMMAND_FAILED = 20810;
inline constexpr unsigned PLEK_ECO_DISCONNECT_CLK = 21948;
inline constexpr unsigned PLEK_ECO_DISCONNECT_PIN_NO_FANOUT = 22301;
inline constexpr unsigned PLEK_ECO_DO_NOT_SUPPORT_VOLU = 20881;
inline constexpr unsigned PLEK_ECO_FAILED_PLACEMENT = 21943;
inline constexpr unsigned PLEK_ECO_FAILED_PLACEMENT_SUB = 21935;
inline constexpr unsigned PLEK_ECO_FAILED_PLACEMENT_TOP = 21934;
inline constexpr unsigned PLEK_ECO_GENERIC_NODE_NOT_FOUND = 23210;
inline constexpr unsigned PLEK_ECO_INPUT_PORT_NOT_FOUND = 21997;
inline constexpr unsigned PLEK_ECO_INVALID_CHECKPOINT = 22063;
inline constexpr unsigned PLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE = 20892;
inline constexpr unsigned PLEK_ECO_INVALID_IO_TYPE = 20891;
inline constexpr unsigned PLEK_ECO_INVALID_MASK_VALUE = 20884;
inline constexpr unsigned PLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF = 22165;
inline constexpr unsigned PLEK_ECO_LUTMASK_MOD_FAIL = 20877;
inline constexpr unsigned PLEK_ECO_LUT_IS_ENCRYPTED = 22327;
inline constexpr unsigned PLEK_ECO_MIFS_PROCESSED = 20887;
inline constexpr unsigned PLEK_ECO_MIF_NOT_FOUND = 20886;
inline constexpr unsigned PLEK_ECO_MODIFIED_NODES_UNPLACED = 21762;
inline constexpr unsigned PLEK_ECO_MODIFIED_NODE_UNCONNECTED = 21763;
inline constexpr unsigned PLEK_ECO_MODIFIED_NODE_UNPLACED = 21765;
inline constexpr unsigned PLEK_ECO_NODE_NOT_FOUND = 20874;
inline constexpr unsigned PLEK_ECO_NODE_NOT_PLACED = 21908;
inline constexpr unsigned PLEK_ECO_NOT_LCELL = 20882;
inline constexpr unsigned PLEK_ECO_NOT_LUT6_OR_FRAC = 22205;
inline constexpr unsigned PLEK_ECO_NO_MIFS_PROCESSED = 20885;
inline constexpr unsigned PLEK_ECO_OTERM_NOT_FOUND = 20876;
inline constexpr unsigned PLEK_ECO_OUTPUT_PORT_NOT_FOUND = 21998;
// Goes with a true result of edit_modifiable_param: the legality check failed, yet the command
// does not count as failed. Its constructor returns a warning, so the message index can suppress
// this notice, while PLEK_ECO_PARAM_CHANGES_FAILED is an error and is always filled in.
inline constexpr unsigned PLEK_ECO_PARAM_CHANGED_WITH_ERROR = 23739;
inline constexpr unsigned PLEK_ECO_PARAM_CHANGES_FAILED = 23665;
inline constexpr unsigned PLEK_ECO_PARAM_CHANGES_SUCCESSFUL = 23664;
// Covers three refusals in set_modifiable_param: an enum text that equals none of the value names,
// a text std::stoi cannot turn into an int, and a number outside the parameter's range.
inline constexpr unsigned PLEK_ECO_PARAM_INVALID_SETTING = 23740;
// Depends on the eco_modifiable_params_advanced setting: while that is on, set_modifiable_param
// does not look at the user-modifiable mark and this id is not posted.
inline constexpr unsigned PLEK_ECO_PARAM_NOT_MODIFIABLE = 24151;
// Posted when the lookup by name gives nothing, which happens both when the atom's definition
// lacks the parameter and when the node has no definition at all.
inline constexpr unsigned PLEK_ECO_PARAM_WRONG_NAME = 24147;
inline constexpr unsigned PLEK_ECO_PIN_IS_VIRTUAL_PIN = 24132;
inline constexpr unsigned PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK = 21965;
inline constexpr unsigned PLEK_ECO_PORT_NOT_FOUND = 20875;
inline constexpr unsigned PLEK_ECO_PROCESSED_MIF_CONTENT = 20888;
inline constexpr unsigned PLEK_ECO_REDUNDANT_ARGUMENT = 21996;
inline constexpr unsigned PLEK_ECO_REPORT_DESIGN_LOADED = 22358;
inline constexpr unsigned PLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION = 22666;
inline constexpr unsigned PLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION = 21952;
inline constexpr unsigned PLEK_ECO_REPORT_NO_DESIGN_LOADED = 22058;
inline constexpr unsigned PLEK_ECO_REPORT_TIMING_NOT_LEGALIZED = 22176;
inline constexpr unsigned PLEK_ECO_REROUTE_FAILED = 22488;
inline constexpr unsigned PLEK_ECO_ROUTE_DOES_NOT_EXIST = 20880;
inline constexpr unsigned PLEK_ECO_SCRIPT_FAIL = 20878;
inline constexpr unsigned PLEK_ILLEGAL_ALE_NODE = 20804;
inline constexpr unsigned PLEK_PLACED_NODE = 21987;

// The return type carries the severity: MSG_E, MSG_W or MSG_I. Changing it for a message also
// changes whether the message index can suppress it, so a caller that relies on the text being
// there needs an MSG_E.
MSG_E* msg_PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE();
// Both ends are plain strings, so the compiler accepts them swapped. The constructors that take a
// pair of ends all expect from first and to second.
MSG_E* msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(const std::string& from, const std::string& to);
MSG_E* msg_PLEK_ECO_CANNOT_REMOVE_TYPE(const std::string& node);
MSG_E* msg_PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION(const std::string& from, const std::string& to);
MSG_E* msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(const std::string& constant);
MSG_E* msg_PLEK_ECO_CANNOT_UNPLACE_TYPE(const std::string& node);
// The percentage arrives as finished text, so the caller decides on rounding and digits.
// msg_PLEK_ECO_FAILED_PLACEMENT_SUB takes the same pair in the same order.
MSG_W* msg_PLEK_ECO_CLOCK_FAILURE_SUB(const std::string& percent, const std::string& reason);
MSG_W* msg_PLEK_ECO_COMMAND_FAILED(const std::string& command);
MSG_E* msg_PLEK_ECO_DISCONNECT_CLK(const std::string& node);
MSG_E* msg_PLEK_ECO_DISCONNECT_PIN_NO_FANOUT();
MSG_E* msg_PLEK_ECO_DO_NOT_SUPPORT_VOLU();
MSG_W* msg_PLEK_ECO_FAILED_PLACEMENT(const std::string& node, const std::string& reason);
MSG_W* msg_PLEK_ECO_FAILED_PLACEMENT_SUB(const std::string& percent, const std::string& reason);
MSG_W* msg_PLEK_ECO_FAILED_PLACEMENT_TOP(const std::string& node, const std::string& detail);
MSG_E* msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND();
// The port comes before the node, as in the constructors for a missing output port and for a
// missing port of either kind.
MSG_E* msg_PLEK_ECO_INPUT_PORT_NOT_FOUND(const std::string& port, const std::string& node);
// The parameter is unsigned, so a negative int passed here is converted silently: with 32-bit
// integers, -1 would be reported as 4294967295. Check the sign before the call.
MSG_E* msg_PLEK_ECO_INVALID_CHECKPOINT(unsigned checkpoint);
MSG_E* msg_PLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE();
MSG_E* msg_PLEK_ECO_INVALID_IO_TYPE(const std::string& setting, const std::string& required_kind);
MSG_E* msg_PLEK_ECO_INVALID_MASK_VALUE(const std::string& mask);
MSG_I* msg_PLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF();
MSG_E* msg_PLEK_ECO_LUTMASK_MOD_FAIL(const std::string& node);
MSG_E* msg_PLEK_ECO_LUT_IS_ENCRYPTED(const std::string& node);
MSG_I* msg_PLEK_ECO_MIFS_PROCESSED();
MSG_W* msg_PLEK_ECO_MIF_NOT_FOUND(const std::string& path);
MSG_E* msg_PLEK_ECO_MODIFIED_NODES_UNPLACED();
MSG_W* msg_PLEK_ECO_MODIFIED_NODE_UNCONNECTED(const std::string& node);
MSG_E* msg_PLEK_ECO_MODIFIED_NODE_UNPLACED(const std::string& node);
MSG_E* msg_PLEK_ECO_NODE_NOT_FOUND(const std::string& name);
MSG_E* msg_PLEK_ECO_NODE_NOT_PLACED(const std::string& node);
MSG_E* msg_PLEK_ECO_NOT_LCELL(const std::string& node);
MSG_W* msg_PLEK_ECO_NOT_LUT6_OR_FRAC(const std::string& node);
MSG_W* msg_PLEK_ECO_NO_MIFS_PROCESSED();
MSG_E* msg_PLEK_ECO_OTERM_NOT_FOUND(const std::string& name);
MSG_E* msg_PLEK_ECO_OUTPUT_PORT_NOT_FOUND(const std::string& port, const std::string& node);
MSG_W* msg_PLEK_ECO_PARAM_CHANGED_WITH_ERROR(const std::string& parameter,
                                            const std::string& value,
                                            const std::string& node);
MSG_E* msg_PLEK_ECO_PARAM_CHANGES_FAILED(const std::string& parameter,
                                        const std::string& value,
                                        const std::string& node);
MSG_I* msg_PLEK_ECO_PARAM_CHANGES_SUCCESSFUL(const std::string& parameter,
                                            const std::string& value,
                                            const std::string& node);
// The refused value comes first and the parameter name second, which is how set_modifiable_param
// passes them.
MSG_E* msg_PLEK_ECO_PARAM_INVALID_SETTING(const std::string& value, const std::string& parameter);
MSG_E* msg_PLEK_ECO_PARAM_NOT_MODIFIABLE(const std::string& parameter);
// Shows the name as the caller passes it. get_parameter_setting_text lowers the name first, so its
// message can differ in case from what was typed, while set_modifiable_param passes the name
// unchanged.
MSG_E* msg_PLEK_ECO_PARAM_WRONG_NAME(const std::string& parameter);
MSG_I* msg_PLEK_ECO_PIN_IS_VIRTUAL_PIN(const std::string& target);
MSG_E* msg_PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK(const std::string& action, const std::string& node);
MSG_E* msg_PLEK_ECO_PORT_NOT_FOUND(const std::string& port, const std::string& node);
MSG_I* msg_PLEK_ECO_PROCESSED_MIF_CONTENT(const std::string& path);
MSG_E* msg_PLEK_ECO_REDUNDANT_ARGUMENT();
MSG_E* msg_PLEK_ECO_REPORT_DESIGN_LOADED();
MSG_E* msg_PLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION(const std::string& node, const std::string& region);
// Here the region is the first argument; the invalid-region constructor above takes the node first
// and the region second.
MSG_E* msg_PLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION(const std::string& region, int limit);
MSG_E* msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED();
MSG_I* msg_PLEK_ECO_REPORT_TIMING_NOT_LEGALIZED();
// The node comes before the port, the reverse of the port-not-found constructors. The setup and
// hold figures are texts in two pairs, first the targets and then the best values, each with setup
// before hold. The int between the pairs is the one argument whose misplacement the compiler would
// notice.
MSG_E* msg_PLEK_ECO_REROUTE_FAILED(const std::string& node,
                                  const std::string& port,
                                  const std::string& setup_target,
                                  const std::string& hold_target,
                                  int attempts,
                                  const std::string& setup_best,
                                  const std::string& hold_best);
MSG_E* msg_PLEK_ECO_ROUTE_DOES_NOT_EXIST(const std::string& from, const std::string& to);
// The line number leads and the script text follows; their different types keep a swapped call
// from compiling.
MSG_E* msg_PLEK_ECO_SCRIPT_FAIL(int line, const std::string& script);
MSG_I* msg_PLEK_ILLEGAL_ALE_NODE(const std::string& node);
MSG_I* msg_PLEK_PLACED_NODE(const std::string& node, const std::string& location);
