// The rows of the connection reports (report_connections_dest, _dest_port,
// _src, _src_port, _src_dest): what the report words collect before they
// build, show and answer their table.
#pragma once

#include <vector>

#include "plek_eco_reports.h"

class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

// Appends the row of the connection that ends at `iterm` when something
// drives it at its own level: the driver's short path, port and location,
// then `dest_cell`, the port's label and location, "False", and with
// `timing` the port's worst setup and hold slack texts.
void make_input_connection_row(std::vector<PLEK_ECO_REPORT_ROW>& rows, const NLX_ATOM_ITERM* iterm,
                               const PLEK_ECO_REPORT_CELL& dest_cell, bool timing);
// Appends the rows of the connections that start at `oterm`, walking its
// fan-out until `rows` holds `limit` rows. A sink on a boundary port or a
// partition box first adds every sink of the far side ("True", outside the
// limit), then its own row ("False").
void collect_fanout_connection_rows(std::vector<PLEK_ECO_REPORT_ROW>& rows, const NLX_ATOM_OTERM* oterm,
                                    const PLEK_ECO_REPORT_CELL& source_cell, long long limit, bool timing);
