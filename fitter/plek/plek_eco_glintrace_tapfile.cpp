// The tap file writer: copies the tap file template line by line and
// rewrites the lines that carry the clock, the tapped signals, the reserved
// node counts, the sample depth and the trigger. Names are written as XML
// text (escaped in attributes, CDATA-safe in the trigger expression).
#include "plek_eco_glintrace_tapfile.h"

#include <filesystem>
#include <fstream>

#include "cfg/cfg.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_flow.h"
#include "plek_eco_glintrace_revision.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"

#ifndef PLEK_COMMON_DATA_DIR
#define PLEK_COMMON_DATA_DIR ""
#endif

namespace {

constexpr const char* k_template = "/templates/glintrace/template_source/Setup for Incremental Compilation.glt";

bool contains(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// Replaces every `attribute="512"` of the line by the configured value.
void set_attribute(std::string& line, const char* attribute, int value)
{
  if (!contains(line, attribute)) return;
  // Only the exact value 512 is matched: with value 64, reserved_data_nodes="512" becomes
  // reserved_data_nodes="64", while an attribute that already holds another number keeps it. The
  // template must therefore carry 512 wherever a setting is to take effect.
  const std::string from = safe_format("{}=\"512\"", attribute);
  const std::string to = safe_format("{}=\"{}\"", attribute, value);
  // The search resumes behind the text just written. With value 512 the replacement equals the
  // pattern, and a search from the same place would find it again without end.
  for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
    line.replace(at, from.size(), to);
}

// A name inside a single-quoted string of the trigger expression, inside
// CDATA: quote and backslash escaped with a backslash, and a "]]>" split
// over two CDATA sections.
std::string expression_text(const std::string& name)
{
  std::string out;
  for (char c : name) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  // The replacement is 15 characters long and holds a "]]>" of its own, the one that closes the
  // first section. Resuming at + 15 steps over it; a search from the same place would split it
  // again.
  for (size_t at = out.find("]]>"); at != std::string::npos; at = out.find("]]>", at + 15))
    out.replace(at, 3, "]]]]><![CDATA[>");
  return out;
}

}  // namespace

std::string glt_xml_attribute_text(const std::string& text)
{
  // Works character by character into a new string, so the & of an entity just written is not
  // escaped again. Line ends and tabs become character references because an XML parser turns the
  // raw characters into spaces inside an attribute.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string glt_xml_text_problem(const std::string& text)
{
  for (char c : text) {
    // The unsigned copy keeps bytes from 0x80 up, as in UTF-8 names, out of the test below; as a
    // signed char they would be negative and count as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t')
      return safe_format("\"{}\" holds the control character {:#04x}, which an XML file cannot carry", text,
                         unsigned(u));
  }
  return {};
}

std::string glt_template_path()
{
  std::string folder = cfg_get_value("zorvant_common_data_dir");
  if (folder.empty()) folder = PLEK_COMMON_DATA_DIR;
  return folder + k_template;
}

bool write_postfit_glt_text(std::istream& in, std::ostream& out, const std::string& clock,
                            const std::vector<std::string>& signals)
{
  const int data_nodes = cfg_get_int_value("glt_template_reserved_data_nodes", 64);
  const int trigger_nodes = cfg_get_int_value("glt_template_reserved_trigger_nodes", 64);
  const int qualifier_nodes = cfg_get_int_value("glt_template_reserved_storage_qualifier_nodes", 16);
  const int sample_depth = cfg_get_int_value("glt_template_sample_depth", 512);
  const bool basic_or = cfg_is_on("glt_template_basic_or", true);
  bool skip = false;
  std::string line;
  while (std::getline(in, line)) {
    // The template's clock line is dropped whole and written anew, so its polarity and tap mode
    // come from here and not from the template.
    if (contains(line, "<clock name=")) {
      out << "      <clock name=\"" << glt_xml_attribute_text(clock)
          << "\" polarity=\"posedge\" tap_mode=\"classic\" />\n";
      continue;
    }
    if (contains(line, "probeonly")) {
      // One template line grows into one wire per signal, in the order of the vector; with no
      // signals the line just disappears.
      for (const std::string& s : signals)
        out << "          <wire name=\"" << glt_xml_attribute_text(s) << "\" tap_mode=\"probeonly\" />\n";
      continue;
    }
    set_attribute(line, "reserved_data_nodes", data_nodes);
    set_attribute(line, "reserved_trigger_nodes", trigger_nodes);
    set_attribute(line, "reserved_storage_qualifier_nodes", qualifier_nodes);
    set_attribute(line, "sample_depth", sample_depth);
    if (contains(line, "<trigger"))
      out << "<presentation><unified_setup_data_view /><data_view /><setup_view /><trigger_in_editor "
             "/><trigger_out_editor "
             "/></presentation>\n";
    if (basic_or && contains(line, "<trigger ")) {
      out << "<trigger name=\"from template Setup for Incremental Compilation\"><events><level editor=\"basic_or\" "
             "enabled=\"yes\" name=\"tcondition\" type=\"advanced\">\n";
      out << "<expression><![CDATA[";
      // For signals a and b the expression reads (mbpm('X',{'a'}) && variable(1)) ||
      // (mbpm('X',{'b'}) && variable(1)).
      for (size_t i = 0; i < signals.size(); ++i)
        out << (i ? " || " : "") << "(mbpm('X',{'" << expression_text(signals[i]) << "'}) && variable(1))";
      out << "]]>\n";
      out << "</expression></level></events></trigger>\n";
      skip = true;
    } else if (!skip) {
      out << line << "\n";
    }
    // Tested after the line was withheld, so the closing line of the old trigger is dropped too
    // and copying starts with the line behind it. A trigger that opens and closes on one line ends
    // the skipping at once.
    if (skip && contains(line, "trigger>")) skip = false;
  }
  return bool(out);
}

bool create_postfit_glt_file(const std::string& tap_file, const std::string& clock,
                             const std::vector<std::string>& signals)
{
  PLEK_DEBUG("create_postfit_glt_file fn={} clk={}", tap_file, clock);
  for (const std::string& s : signals) PLEK_DEBUG("=> {}", s);
  auto refuse = [](const std::string& why) {
    post_eco_error("ECO: glt_random_tap: %s.", why);
    return false;
  };
  std::string why;
  // Names, folder and template are checked before the target is opened, because opening it for
  // writing truncates a file that is already there; a refusal up to that point leaves an earlier
  // tap file untouched.
  if (!glt_tap_file_inside_folder(tap_file, &why)) return refuse(why);
  if (std::string problem = glt_xml_text_problem(clock); !problem.empty()) return refuse("the clock name " + problem);
  for (const std::string& s : signals)
    if (std::string problem = glt_xml_text_problem(s); !problem.empty()) return refuse("the signal name " + problem);
  const std::string qpath = glt_template_path();
  std::error_code ec;
  if (!std::filesystem::exists(qpath, ec)) {
    PLEK_DEBUG("ERROR: missing template glt file: qpath={}", qpath);
    return refuse(safe_format("the tap file template {} is missing", qpath));
  }
  std::ifstream in(qpath);
  if (!in) {
    PLEK_DEBUG("ERROR: failed to open template glt qpath={}", qpath);
    return refuse(safe_format("the tap file template {} cannot be read", qpath));
  }
  const std::filesystem::path target = std::filesystem::path(glt_flow_folder()) / tap_file;
  std::ofstream out(target);
  if (!out) {
    PLEK_DEBUG("ERROR: failed to open target glt fn={}", tap_file);
    return refuse(safe_format("the tap file {} cannot be written", target.string()));
  }
  if (!write_postfit_glt_text(in, out, clock, signals))
    return refuse(safe_format("writing {} failed", target.string()));
  // Closing flushes what the stream still buffers, so a write that fails late, on a full disk for
  // instance, shows up in the state tested next and not in the answer of write_postfit_glt_text.
  out.close();
  if (!out) return refuse(safe_format("writing {} failed", target.string()));
  return true;
}
