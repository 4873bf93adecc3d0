// The export of the compiled tap partition inside the tap revision's compile
// (`eco glt_export <partition> <file>.zdb`): the partition database and its
// side file "<file>.zdb.extra", which carries what the database cannot (the
// tap file name and the acquisition-clock connections of the partition).
//
// Side file: one record per line, fields separated by ",":
//   <tap file>                         first line, when the design has one
//   <port>,<source>,GID:<location>     per acquisition-clock port of the box
//   <section>,<name>,<value>,<partition>  per instance assignment of the parent
// The value field of an assignment line may hold commas (the fields before
// and after it do not); no field holds a line end. A name that cannot be
// written so is refused, never written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ARX_NAMESPACE;
class ZHD_PARTITION;

struct GLT_SIDE_CLOCK {
  std::string port;
  std::string source;
  uint32_t location = 0;
};
struct GLT_SIDE_ASSIGNMENT {
  std::string section;
  std::string name;
  std::string value;
  std::string partition;
};
struct GLT_SIDE_FILE {
  std::string tap_file;
  std::vector<GLT_SIDE_CLOCK> clocks;
  std::vector<GLT_SIDE_ASSIGNMENT> assignments;
};

// The text of a side file; false with `why` for a field that holds a line
// end, or a comma outside an assignment's value.
bool glt_side_file_text(const GLT_SIDE_FILE& side, std::string* text, std::string* why);
// Reads a side file's text; false with `why` ("<file>:<line>: <problem>")
// for a malformed line.
bool glt_parse_side_file(const std::string& text, const std::string& file_name, GLT_SIDE_FILE* out, std::string* why);

// The assignment kinds of the side file: a section of this kind holds the
// role assignments of the analyzer's ports ("acq_clk" names an acquisition
// clock's section), and partition assignments of this type on the parent
// partition's root instance travel as assignment lines.
inline constexpr int GLT_ACQ_CLOCK_SECTION_KIND = 27;
inline constexpr int GLT_ACQ_CLOCK_ROLE_TYPE = 1746;
inline constexpr int GLT_PARTITION_ASSIGNMENT_TYPE = 1764;

// (section name, target) of every role assignment "acq_clk" in the sections
// of GLT_ACQ_CLOCK_SECTION_KIND of the namespace, each section once.
std::vector<std::pair<std::string, std::string>> glt_acq_clock_pairs(const ARX_NAMESPACE& names);
// The source name a clock line carries: a ground that stands in for a
// removed signal ("GLT_GND_...") becomes the target of the last pair whose
// section name occurs in the port name; any other source stays.
std::string glt_side_clock_source(const std::string& port, const std::string& source,
                                  const std::vector<std::pair<std::string, std::string>>& pairs);
// The assignments of GLT_PARTITION_ASSIGNMENT_TYPE on the root instance of
// the partition's parent partition, as assignment lines.
std::vector<GLT_SIDE_ASSIGNMENT> glt_parent_assignments(const ZHD_PARTITION& partition);

// Whether an input port of the analyzer's box is its acquisition clock.
bool glt_is_acq_clock_port_name(const std::string& port);

// Exports the mbx (debug) partition `partition` of the loaded design into
// `database` and writes the side file beside it. False with `why` when the
// design has no such partition, a name cannot be written, or a file cannot
// be written.
bool glt_export_partition(const std::string& partition, const std::string& database, std::string* why);
