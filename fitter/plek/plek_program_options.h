// Parsing a subcommand's words with Boost.Program_options: apart from
// plek_utils.h, whose every includer would otherwise parse that library.
#pragma once

#include <boost/program_options.hpp>

#include <optional>
#include <string>
#include <vector>

// Parses the free-form words of a subcommand against a Boost options
// description: long options with one or two dashes, unambiguous prefixes,
// undescribed options skipped. Nothing when the words do not parse; with
// `report` set the reason goes to the debug lines.
std::optional<boost::program_options::variables_map> parse_program_options(
    const std::string& name, const boost::program_options::options_description& options,
    const boost::program_options::positional_options_description& positional, const std::vector<std::string>& tokens,
    bool report);
