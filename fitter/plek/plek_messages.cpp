/*
 * Builds the message objects for the library's errors, warnings and information lines, and
 * registers their ids with post types while the library loads. One constexpr table is split at
 * compile time into the two parallel arrays the registrar reads. Each builder function pairs an id
 * with its text and turns its strings into C strings. Error builders go straight to make_message,
 * while warning and information builders pass through make_optional_message, which first asks the
 * message index whether the id is suppressed. The result is a raw pointer to a new heap object
 * that nothing here keeps or frees.
 */
#include "plek_messages.h"

#include <array>
#include <memory>
#include <type_traits>

namespace {

// Short aliases that keep the table below narrow enough to read as pairs of id and type.
constexpr int ERR = MSG_POST_TYPE_ERROR;
constexpr int WRN = MSG_POST_TYPE_WARNING;
constexpr int INF = MSG_POST_TYPE_INFO;

// One row of the table. Adding a message means adding a row and raising PLEK_MESSAGE_ID_COUNT
// together: an extra row does not compile, but a missing one leaves a zero id and zero type at the
// end, which would be handed to the registrar without any diagnostic.
struct MESSAGE_ID {
  unsigned id;
  int type;
};

// Every id of the library in registration order, with its post type.
// 21972, 20883, 21879, 21913 and 20893 are registered but never posted.
constexpr MESSAGE_ID k_messages[PLEK_MESSAGE_ID_COUNT] = {
    {20803, ERR}, {20874, ERR}, {21972, ERR}, {21997, ERR}, {21998, ERR}, {21996, ERR}, {20875, ERR},
    {20876, ERR}, {20877, ERR}, {20878, ERR}, {20879, ERR}, {20880, ERR}, {20881, ERR}, {20882, ERR},
    {20883, ERR}, {20884, ERR}, {21878, ERR}, {23718, ERR}, {21879, ERR}, {21908, ERR}, {21913, ERR},
    {22488, ERR}, {20885, WRN}, {20886, WRN}, {20887, INF}, {20888, INF}, {20889, ERR}, {20890, ERR},
    {20891, ERR}, {24132, INF}, {20892, ERR}, {20893, ERR}, {21762, ERR}, {21765, ERR}, {22666, ERR},
    {21952, ERR}, {22063, ERR}, {22058, ERR}, {22358, ERR}, {22327, ERR}, {20810, WRN}, {21763, WRN},
    {21934, WRN}, {21935, WRN}, {21959, WRN}, {21943, WRN}, {22205, WRN}, {21948, ERR}, {21965, ERR},
    {22301, ERR}, {20804, INF}, {21987, INF}, {22165, INF}, {22176, INF}, {23664, INF}, {24151, ERR},
    {24147, ERR}, {23740, ERR}, {23665, ERR}, {23739, WRN}, {23210, ERR},
};

// The registrar takes the ids and the types as two parallel arrays.
template <typename T, typename F>
constexpr std::array<T, PLEK_MESSAGE_ID_COUNT> column(F field)
{
  // The braces zero the array. Before C++20 a constexpr function may not declare a variable
  // without initialising it, so they have to stay even though the loop overwrites every element.
  std::array<T, PLEK_MESSAGE_ID_COUNT> out{};
  // Position is kept, so element i of each column comes from row i. For example, row 2 is {21972,
  // ERR}, which puts 21972 at index 2 of the ids and ERR at index 2 of the types.
  for (int i = 0; i < PLEK_MESSAGE_ID_COUNT; ++i) out[size_t(i)] = field(k_messages[i]);
  return out;
}

// Being constexpr at namespace scope, the array is complete before any load-time constructor runs
// and exists as long as the library is loaded. The registrar below depends on that, because it
// receives bare pointers into both columns.
constexpr auto k_message_ids = column<unsigned>([](const MESSAGE_ID& m) { return m.id; });
// Taken from the same table as the ids rather than written out separately, so reordering or
// inserting a row cannot shift one column against the other.
constexpr auto k_message_types = column<int>([](const MESSAGE_ID& m) { return m.type; });

// Registers the ids from load to unload.
// Registered while the library loads, after the memory tag and before the packages.
__attribute__((init_priority(200))) const MSG_ID_REGISTRAR k_registrar(k_message_ids.data(), k_message_types.data(), PLEK_MESSAGE_ID_COUNT);

// The arguments of fill_args travel through C varargs: only C strings and ints.
template <typename... Args>
constexpr bool k_vararg_types = ((std::is_same_v<Args, const char*> || std::is_same_v<Args, int>) && ...);

// Common path of every message that is really built. The arguments fill the numbered slots by
// position: the first one after raw goes to %1, the second to %2. The letter after the % number's
// exclamation mark must agree with the C++ type, s for const char* and d for int, because nothing
// checks the text against the arguments.
template <typename MSG, typename... Args>
MSG* make_message(unsigned id, const char* raw, Args... args)
{
  // The match is exact: a std::string, an unsigned or a bool stops the build here instead of going
  // wrong inside the varargs call. With no arguments the fold over && is true, so messages without
  // slots pass.
  static_assert(k_vararg_types<Args...>);
  // The unique_ptr owns the message until the last line, so an exception thrown while it is being
  // filled does not leak it. After release() the caller holds the sole pointer.
  auto msg = std::make_unique<MSG>(nullptr);
  msg->fill_args(raw, args...);
  msg->set_id(id);
  return msg.release();
}

// A warning or an information, or its empty variant when the id is suppressed.
template <typename MSG, typename EMPTY, typename... Args>
MSG* make_optional_message(unsigned id, const char* raw, Args... args)
{
  // A suppressed id still yields an object, never null, so callers can use the result without a
  // check. The text and arguments are dropped in that case. EMPTY must derive from MSG for this
  // return to compile.
  if (MSG_INDEX::get_default_index().is_suppressed(id)) return new EMPTY();
  return make_message<MSG>(id, raw, args...);
}

}  // namespace

// The text ends in a colon and names no node, so it serves as a heading; msg_PLEK_ILLEGAL_ALE_NODE
// supplies a line for a single node. That line is an information message and can be suppressed,
// while this heading cannot.
MSG_E* msg_PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE()
{
  return make_message<MSG_E>(PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE,
      "The following nodes are in an invalid ALP configuration after applying ECO "
      "modifications:/EPLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE");
}

// Argument order carries the direction of the connection: from is the driving side in the sentence
// and to is the destination. Swapping them compiles, since both are strings.
MSG_E* msg_PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST(const std::string& from, const std::string& to)
{
  return make_message<MSG_E>(PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST,
      "ECO: Cannot make connection from %1!s! to %2!s! because they are not in the same "
      "partition./EPLEK_ECO_ATOM_NOT_IN_SAME_NETLIST", from.c_str(), to.c_str());
}

MSG_E* msg_PLEK_ECO_CANNOT_REMOVE_TYPE(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_CANNOT_REMOVE_TYPE,
      "ECO: Cannot remove node %1!s! since it is neither a LUT nor LAB FF./EPLEK_ECO_CANNOT_REMOVE_TYPE",
      node.c_str());
}

MSG_E* msg_PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION(const std::string& from, const std::string& to)
{
  return make_message<MSG_E>(PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION,
      "ECO: Cannot make routing changes on dedicated connections from %1!s! to "
      "%2!s!./EPLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION", from.c_str(), to.c_str());
}

// The constant is passed as text and placed directly before the full stop, so one wording covers
// both ground and supply. The port itself is not named.
MSG_E* msg_PLEK_ECO_CANNOT_TIE_TO_GND_VCC(const std::string& constant)
{
  return make_message<MSG_E>(PLEK_ECO_CANNOT_TIE_TO_GND_VCC,
      "ECO: Cannot tie the specified input port to %1!s!./EPLEK_ECO_CANNOT_TIE_TO_GND_VCC", constant.c_str());
}

MSG_E* msg_PLEK_ECO_CANNOT_UNPLACE_TYPE(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_CANNOT_UNPLACE_TYPE,
      "ECO: Cannot unplace node %1!s! since it is neither a LUT nor LAB FF./EPLEK_ECO_CANNOT_UNPLACE_TYPE",
      node.c_str());
}

// The percent sign is part of the text, right after the first slot, so percent is passed as the
// bare number, such as "40" and not "40%".
MSG_W* msg_PLEK_ECO_CLOCK_FAILURE_SUB(const std::string& percent, const std::string& reason)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_CLOCK_FAILURE_SUB,
      "%1!s!% of the clock legality failures are due to %2!s!./WPLEK_ECO_CLOCK_FAILURE_SUB",
      percent.c_str(), reason.c_str());
}

// A warning, so it can be suppressed; the error builders that give a specific cause are not
// affected by that.
MSG_W* msg_PLEK_ECO_COMMAND_FAILED(const std::string& command)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_COMMAND_FAILED,
      "ECO command failed: %1!s!./WPLEK_ECO_COMMAND_FAILED", command.c_str());
}

MSG_E* msg_PLEK_ECO_DISCONNECT_CLK(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_DISCONNECT_CLK,
      "ECO: Unable to disconnect clock port on node %1!s!. Use make_connection instead to make a new "
      "connection to the clock port./EPLEK_ECO_DISCONNECT_CLK", node.c_str());
}

// Takes no names, so the text alone cannot tell the user which connection was refused.
MSG_E* msg_PLEK_ECO_DISCONNECT_PIN_NO_FANOUT()
{
  return make_message<MSG_E>(PLEK_ECO_DISCONNECT_PIN_NO_FANOUT,
      "ECO: Unable to remove a connection with an I/O that results in having a disconnected "
      "port./EPLEK_ECO_DISCONNECT_PIN_NO_FANOUT");
}

MSG_E* msg_PLEK_ECO_DO_NOT_SUPPORT_VOLU()
{
  return make_message<MSG_E>(PLEK_ECO_DO_NOT_SUPPORT_VOLU,
      "ECO: Cannot remove the connection with Ravel-Registers on the path. Use the make_connection command "
      "to make connection changes to Ravel-Registers./EPLEK_ECO_DO_NOT_SUPPORT_VOLU");
}

// Gives one node and one reason. The two builders that follow split the same kind of report into a
// top line for the node and sub lines, each with the share of locations lost to one reason.
MSG_W* msg_PLEK_ECO_FAILED_PLACEMENT(const std::string& node, const std::string& reason)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_FAILED_PLACEMENT,
      "Failed to place node %1!s! due to %2!s!./WPLEK_ECO_FAILED_PLACEMENT", node.c_str(), reason.c_str());
}

MSG_W* msg_PLEK_ECO_FAILED_PLACEMENT_SUB(const std::string& percent, const std::string& reason)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_FAILED_PLACEMENT_SUB,
      "%1!s!% of the locations failed due to %2!s!./WPLEK_ECO_FAILED_PLACEMENT_SUB",
      percent.c_str(), reason.c_str());
}

// There is no joining word between the two slots, so detail has to read on from the node name as a
// phrase of its own. An empty detail leaves a space before the full stop.
MSG_W* msg_PLEK_ECO_FAILED_PLACEMENT_TOP(const std::string& node, const std::string& detail)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_FAILED_PLACEMENT_TOP,
      "ECO: Failed to find a valid location for node %1!s! %2!s!./WPLEK_ECO_FAILED_PLACEMENT_TOP",
      node.c_str(), detail.c_str());
}

// For lookups where no name is at hand; msg_PLEK_ECO_NODE_NOT_FOUND is the variant that shows the
// name.
MSG_E* msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND()
{
  return make_message<MSG_E>(PLEK_ECO_GENERIC_NODE_NOT_FOUND,
      "ECO: Node cannot be found in the netlist./EPLEK_ECO_GENERIC_NODE_NOT_FOUND");
}

MSG_E* msg_PLEK_ECO_INPUT_PORT_NOT_FOUND(const std::string& port, const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_INPUT_PORT_NOT_FOUND,
      "ECO: Could not find input port %1!s! on node %2!s!./EPLEK_ECO_INPUT_PORT_NOT_FOUND",
      port.c_str(), node.c_str());
}

MSG_E* msg_PLEK_ECO_INVALID_CHECKPOINT(unsigned checkpoint)
{
  // The number is unsigned (minus one shows as 4294967295); the message
  // library's %d takes a signed int, so it is passed as text.
  const std::string number = std::to_string(checkpoint);
  // The buffer belongs to a named local, so it stays valid for the whole of this call. Passing the
  // unsigned directly would be refused by the static_assert in make_message.
  return make_message<MSG_E>(PLEK_ECO_INVALID_CHECKPOINT,
      "ECO: Invalid checkpoint \"%1!s!\"./EPLEK_ECO_INVALID_CHECKPOINT", number.c_str());
}

MSG_E* msg_PLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE()
{
  return make_message<MSG_E>(PLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE,
      "ECO: The specified Current Strength value is invalid./EPLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE");
}

// The sentence has "an" before the second slot, so required_kind should start with a vowel sound,
// as in "input pin" or "output pin".
MSG_E* msg_PLEK_ECO_INVALID_IO_TYPE(const std::string& setting, const std::string& required_kind)
{
  return make_message<MSG_E>(PLEK_ECO_INVALID_IO_TYPE,
      "ECO: Cannot change the %1!s! setting on a node that is not an %2!s!./EPLEK_ECO_INVALID_IO_TYPE",
      setting.c_str(), required_kind.c_str());
}

// The mask is passed as text rather than as a number, so a value that could not be parsed can
// still be shown.
MSG_E* msg_PLEK_ECO_INVALID_MASK_VALUE(const std::string& mask)
{
  return make_message<MSG_E>(PLEK_ECO_INVALID_MASK_VALUE,
      "ECO: Invalid LUT mask value %1!s!./EPLEK_ECO_INVALID_MASK_VALUE", mask.c_str());
}

MSG_I* msg_PLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF()
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF,
      "ECO: Incremental timing updates and timing-driven ECO options are disabled following an I/O parameter "
      "change. A full timing update will be performed when ECO changes are committed (during "
      "eco_commit_design)./IPLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF");
}

MSG_E* msg_PLEK_ECO_LUTMASK_MOD_FAIL(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_LUTMASK_MOD_FAIL,
      "ECO: Unable to modify lutmask on node %1!s!/EPLEK_ECO_LUTMASK_MOD_FAIL", node.c_str());
}

// An error, because the mask is withheld altogether. Compare msg_PLEK_ECO_NOT_LUT6_OR_FRAC, a
// warning, where the user still gets the mask in place of the equation.
MSG_E* msg_PLEK_ECO_LUT_IS_ENCRYPTED(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_LUT_IS_ENCRYPTED,
      "The LUT %1!s! is from an encrypted source file. LUT-mask will not be "
      "reported./EPLEK_ECO_LUT_IS_ENCRYPTED", node.c_str());
}

// Heading that ends in a colon; msg_PLEK_ECO_PROCESSED_MIF_CONTENT gives the line for one file.
// The two have separate ids, so suppressing one leaves the other.
MSG_I* msg_PLEK_ECO_MIFS_PROCESSED()
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ECO_MIFS_PROCESSED,
      "Processed the following Memory Initialization File(s):/IPLEK_ECO_MIFS_PROCESSED");
}

// A warning rather than an error, since the text says that just this file's updates are skipped.
MSG_W* msg_PLEK_ECO_MIF_NOT_FOUND(const std::string& path)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_MIF_NOT_FOUND,
      "Cannot find the Memory Initialization File %1!s!. Skipped updates for this "
      "file./WPLEK_ECO_MIF_NOT_FOUND", path.c_str());
}

// Refers the user to the error messages below it, so it has to be posted before the
// msg_PLEK_ECO_MODIFIED_NODE_UNPLACED lines that name the nodes.
MSG_E* msg_PLEK_ECO_MODIFIED_NODES_UNPLACED()
{
  return make_message<MSG_E>(PLEK_ECO_MODIFIED_NODES_UNPLACED,
      "ECO: ECO-modified nodes must be placed before committing the design. See error messages below for a "
      "list of unplaced ECO-modified nodes./EPLEK_ECO_MODIFIED_NODES_UNPLACED");
}

MSG_W* msg_PLEK_ECO_MODIFIED_NODE_UNCONNECTED(const std::string& node)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_MODIFIED_NODE_UNCONNECTED,
      "Detected unconnected ECO-modified node: %1!s!./WPLEK_ECO_MODIFIED_NODE_UNCONNECTED", node.c_str());
}

MSG_E* msg_PLEK_ECO_MODIFIED_NODE_UNPLACED(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_MODIFIED_NODE_UNPLACED,
      "ECO: Detected unplaced ECO-modified node: %1!s!./EPLEK_ECO_MODIFIED_NODE_UNPLACED", node.c_str());
}

MSG_E* msg_PLEK_ECO_NODE_NOT_FOUND(const std::string& name)
{
  return make_message<MSG_E>(PLEK_ECO_NODE_NOT_FOUND,
      "ECO: Node with name %1!s! cannot be found in the netlist./EPLEK_ECO_NODE_NOT_FOUND", name.c_str());
}

MSG_E* msg_PLEK_ECO_NODE_NOT_PLACED(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_NODE_NOT_PLACED,
      "ECO: Node %1!s! is not placed./EPLEK_ECO_NODE_NOT_PLACED", node.c_str());
}

MSG_E* msg_PLEK_ECO_NOT_LCELL(const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_NOT_LCELL,
      "ECO: The specified node %1!s! does not have a LUT mask./EPLEK_ECO_NOT_LCELL", node.c_str());
}

MSG_W* msg_PLEK_ECO_NOT_LUT6_OR_FRAC(const std::string& node)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_NOT_LUT6_OR_FRAC,
      "ECO: The specified node %1!s! is not supported for LUT Equation computation. LUT equations aren't "
      "supported for arithmetic LUTs, logic modules or LUTs with more than 6 inputs, hence the lutmask will "
      "be returned instead./WPLEK_ECO_NOT_LUT6_OR_FRAC", node.c_str());
}

MSG_W* msg_PLEK_ECO_NO_MIFS_PROCESSED()
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_NO_MIFS_PROCESSED,
      "Cannot find a valid Memory Initialization File to process./WPLEK_ECO_NO_MIFS_PROCESSED");
}

MSG_E* msg_PLEK_ECO_OTERM_NOT_FOUND(const std::string& name)
{
  return make_message<MSG_E>(PLEK_ECO_OTERM_NOT_FOUND,
      "ECO: Output signal with name %1!s! cannot be found in the netlist. /EPLEK_ECO_OTERM_NOT_FOUND",
      name.c_str());
}

MSG_E* msg_PLEK_ECO_OUTPUT_PORT_NOT_FOUND(const std::string& port, const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_OUTPUT_PORT_NOT_FOUND,
      "ECO: Could not find output port %1!s! on node %2!s!./EPLEK_ECO_OUTPUT_PORT_NOT_FOUND",
      port.c_str(), node.c_str());
}

// Reports a setting that did take effect but came with other critical warnings or errors. A
// setting that was not applied belongs to msg_PLEK_ECO_PARAM_CHANGES_FAILED, which takes the same
// three arguments in the same order.
MSG_W* msg_PLEK_ECO_PARAM_CHANGED_WITH_ERROR(const std::string& parameter,
                                            const std::string& value,
                                            const std::string& node)
{
  return make_optional_message<MSG_W, MSG_W_NULL>(PLEK_ECO_PARAM_CHANGED_WITH_ERROR,
      "The new setting %1!s! to %2!s! for node %3!s! is successfuly set. However, check other generated "
      "critical warnings or errors./WPLEK_ECO_PARAM_CHANGED_WITH_ERROR",
      parameter.c_str(), value.c_str(), node.c_str());
}

MSG_E* msg_PLEK_ECO_PARAM_CHANGES_FAILED(const std::string& parameter,
                                        const std::string& value,
                                        const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_PARAM_CHANGES_FAILED,
      "Failed setting the value %1!s! to %2!s! for node %3!s!./EPLEK_ECO_PARAM_CHANGES_FAILED",
      parameter.c_str(), value.c_str(), node.c_str());
}

MSG_I* msg_PLEK_ECO_PARAM_CHANGES_SUCCESSFUL(const std::string& parameter,
                                            const std::string& value,
                                            const std::string& node)
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ECO_PARAM_CHANGES_SUCCESSFUL,
      "Successfully set the new setting %1!s! to to %2!s! for node %3!s!./IPLEK_ECO_PARAM_CHANGES_SUCCESSFUL",
      parameter.c_str(), value.c_str(), node.c_str());
}

// The value comes first here and the parameter second, the reverse of the order in the three
// builders above. Both are strings, so a swapped call compiles and yields a misleading sentence.
MSG_E* msg_PLEK_ECO_PARAM_INVALID_SETTING(const std::string& value, const std::string& parameter)
{
  return make_message<MSG_E>(PLEK_ECO_PARAM_INVALID_SETTING,
      "The entered value %1!s! for parameter %2!s! is not within the valid "
      "range./EPLEK_ECO_PARAM_INVALID_SETTING", value.c_str(), parameter.c_str());
}

MSG_E* msg_PLEK_ECO_PARAM_NOT_MODIFIABLE(const std::string& parameter)
{
  return make_message<MSG_E>(PLEK_ECO_PARAM_NOT_MODIFIABLE,
      "The entered parameter %1!s! is not modifiable by user./EPLEK_ECO_PARAM_NOT_MODIFIABLE",
      parameter.c_str());
}

MSG_E* msg_PLEK_ECO_PARAM_WRONG_NAME(const std::string& parameter)
{
  return make_message<MSG_E>(PLEK_ECO_PARAM_WRONG_NAME,
      "The entered parameter name %1!s! is incorrect./EPLEK_ECO_PARAM_WRONG_NAME", parameter.c_str());
}

MSG_I* msg_PLEK_ECO_PIN_IS_VIRTUAL_PIN(const std::string& target)
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ECO_PIN_IS_VIRTUAL_PIN,
      "ECO: Target %1!s! is a Virtual Pin./IPLEK_ECO_PIN_IS_VIRTUAL_PIN", target.c_str());
}

// The action goes between "Unable to" and "flip-flop", so it must be a bare verb such as "place".
MSG_E* msg_PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK(const std::string& action, const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK,
      "ECO: Unable to %1!s! flip-flop %2!s! without CLK port. Use make_connection to connect to the CLK port "
      "and try again./EPLEK_ECO_PLACE_NODE_WITHOUT_CLOCK", action.c_str(), node.c_str());
}

MSG_E* msg_PLEK_ECO_PORT_NOT_FOUND(const std::string& port, const std::string& node)
{
  return make_message<MSG_E>(PLEK_ECO_PORT_NOT_FOUND,
      "ECO: Could not find WYSIWYG port %1!s! on node %2!s!. Use the report_ports command to see the valid "
      "ports for this node. /EPLEK_ECO_PORT_NOT_FOUND", port.c_str(), node.c_str());
}

MSG_I* msg_PLEK_ECO_PROCESSED_MIF_CONTENT(const std::string& path)
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ECO_PROCESSED_MIF_CONTENT,
      "Processed Memory Initialization File %1!s!/IPLEK_ECO_PROCESSED_MIF_CONTENT", path.c_str());
}

// The command name report_connections is fixed in the text, so this id does not suit other
// commands.
MSG_E* msg_PLEK_ECO_REDUNDANT_ARGUMENT()
{
  return make_message<MSG_E>(PLEK_ECO_REDUNDANT_ARGUMENT,
      "ECO: Command report_connections received redundant arguments./EPLEK_ECO_REDUNDANT_ARGUMENT");
}

// Counterpart of msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED: this one is for commands that need no
// design loaded, the other for commands that need one. Each text names the command that gets the
// user into the required state.
MSG_E* msg_PLEK_ECO_REPORT_DESIGN_LOADED()
{
  return make_message<MSG_E>(PLEK_ECO_REPORT_DESIGN_LOADED,
      "This command can run only when no design is loaded. Unload the design with "
      "eco_unload_design./EPLEK_ECO_REPORT_DESIGN_LOADED");
}

MSG_E* msg_PLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION(const std::string& node, const std::string& region)
{
  return make_message<MSG_E>(PLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION,
      "ECO: %1!s! is constrained to an invalid search region "
      "%2!s!./EPLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION", node.c_str(), region.c_str());
}

// The limit travels as an int and matches the d slot, so no text conversion is needed, unlike the
// unsigned checkpoint number. The text tells the user that "-patient" overrides the limit, so it
// must follow any change to that option's name.
MSG_E* msg_PLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION(const std::string& region, int limit)
{
  return make_message<MSG_E>(PLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION,
      "The region \"%1!s!\" contains more than %2!d! locations. Searching the region may take longer than "
      "desired. Either modify the region or append \"-patient\" to the command to override the region size "
      "restriction./EPLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION", region.c_str(), limit);
}

MSG_E* msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED()
{
  return make_message<MSG_E>(PLEK_ECO_REPORT_NO_DESIGN_LOADED,
      "This command can run only after a design is loaded. Load the design with "
      "eco_load_design./EPLEK_ECO_REPORT_NO_DESIGN_LOADED");
}

MSG_I* msg_PLEK_ECO_REPORT_TIMING_NOT_LEGALIZED()
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ECO_REPORT_TIMING_NOT_LEGALIZED,
      "Not in a legalized state/IPLEK_ECO_REPORT_TIMING_NOT_LEGALIZED");
}

// Seven arguments in slot order, with attempts as the one int in slot 5 between the targets and
// the best results. Each pair of slacks is setup first, then hold. They arrive already formatted,
// and the text adds the ns unit, so the strings should hold just the number, for example "0.120".
MSG_E* msg_PLEK_ECO_REROUTE_FAILED(const std::string& node,
                                  const std::string& port,
                                  const std::string& setup_target,
                                  const std::string& hold_target,
                                  int attempts,
                                  const std::string& setup_best,
                                  const std::string& hold_best)
{
  return make_message<MSG_E>(PLEK_ECO_REROUTE_FAILED,
      "Failed to reroute node %1!s! port %2!s! with targeted setup slack %3!s! ns and hold slack %4!s! ns in "
      "%5!d! attempts. The closest rerouted result is a setup slack of %6!s! ns and a hold slack of %7!s! "
      "ns./EPLEK_ECO_REROUTE_FAILED",
      node.c_str(), port.c_str(), setup_target.c_str(), hold_target.c_str(), attempts, setup_best.c_str(),
      hold_best.c_str());
}

MSG_E* msg_PLEK_ECO_ROUTE_DOES_NOT_EXIST(const std::string& from, const std::string& to)
{
  return make_message<MSG_E>(PLEK_ECO_ROUTE_DOES_NOT_EXIST,
      "ECO: Cannot remove the connection because the path from %1!s! to %2!s! does not "
      "exist./EPLEK_ECO_ROUTE_DOES_NOT_EXIST", from.c_str(), to.c_str());
}

// The line number comes first and fills a d slot, the script name second and fills an s slot. The
// differing types make a swapped call fail to compile, unlike the builders that take strings
// alone.
MSG_E* msg_PLEK_ECO_SCRIPT_FAIL(int line, const std::string& script)
{
  return make_message<MSG_E>(PLEK_ECO_SCRIPT_FAIL,
      "ECO: Failed to process the ECO command at line %1!d! of the TCL script %2!s!./EPLEK_ECO_SCRIPT_FAIL",
      line, script.c_str());
}

MSG_I* msg_PLEK_ILLEGAL_ALE_NODE(const std::string& node)
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_ILLEGAL_ALE_NODE,
      "Node %1!s!/IPLEK_ILLEGAL_ALE_NODE", node.c_str());
}

// The node name comes first and the location second, both as ready-made text. Suppressing the id
// hides the confirmation and has no effect on the warnings for failed placement, which have their
// own ids.
MSG_I* msg_PLEK_PLACED_NODE(const std::string& node, const std::string& location)
{
  return make_optional_message<MSG_I, MSG_I_NULL>(PLEK_PLACED_NODE,
      "Successfully placed node %1!s! at %2!s!/IPLEK_PLACED_NODE", node.c_str(), location.c_str());
}
