// The tap file writer of the tap revision flow (create_postfit_glt_file is
// declared with the revision words).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The template the writer copies: ini `zorvant_common_data_dir` (else the
// data folder of this build) followed by
// "/templates/glintrace/template_source/Setup for Incremental Compilation.glt".
std::string glt_template_path();

// `text` as the value of an XML attribute (& < > " ' and line ends escaped).
std::string glt_xml_attribute_text(const std::string& text);
// Why `text` cannot be written into an XML file ("" when it can).
std::string glt_xml_text_problem(const std::string& text);

// Copies a tap file template from `in` to `out`, rewriting the clock line,
// the tap list (one wire per signal), the reserved node counts and the
// sample depth (ini glt_template_*), and, with ini glt_template_basic_or on,
// the trigger (an OR of a change condition over the signals). False when
// writing failed.
bool write_postfit_glt_text(std::istream& in, std::ostream& out, const std::string& clock,
                            const std::vector<std::string>& signals);
