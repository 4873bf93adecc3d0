// Names of the report folders and tables the ECO commands fill.
#pragma once

// Each text here is both the title of a report folder or table and the key it is found by. Lookups
// compare the whole name exactly, so "ECO Changes" and "ECO Changes (Interactive)" are two
// separate folders. The names are also written into saved reports, so after a text is changed,
// objects saved under the old one are no longer found by the constant.
inline constexpr const char* WEP_ECO_GUI_CHANGE_FOLDER_NAME = "ECO Changes (Interactive)";
inline constexpr const char* WEP_ECO_CHANGE_FOLDER_NAME = "ECO Changes";
inline constexpr const char* WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME = "ECO Node Ports";
inline constexpr const char* WEP_ECO_GUI_CONNECTION_REPORT_FOLDER_NAME = "ECO Connections";
inline constexpr const char* WEP_ECO_GUI_ROUTING_REPORT_FOLDER_NAME = "ECO Routing";
inline constexpr const char* WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME = "ECO Legal Locations";
inline constexpr const char* WEP_ECO_GUI_NODES_AT_LOCATION_REPORT_FOLDER_NAME = "ECO Nodes at Location";
inline constexpr const char* WEP_ECO_GUI_PARTITION_LIST_FOLDER_NAME = "ECO Partitions";
inline constexpr const char* WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME = "ECO Drawings";
inline constexpr const char* WEP_ECO_GUI_TIMING_REPORT_FOLDER_NAME = "ECO Timing";

// Names must not contain WEP_PATH_SEPARATOR, because the path helpers would split them into
// several levels.
inline constexpr const char* WEP_ECO_NODE_CHANGES = "Node Changes";
inline constexpr const char* WEP_ECO_CONNECTION_CHANGES = "Connection Changes";
inline constexpr const char* WEP_ECO_REROUTE_CONNECTION_CHANGES = "Rerouted Connection Changes";
inline constexpr const char* WEP_ECO_LUTMASK_CHANGES = "LUT Mask Changes";
inline constexpr const char* WEP_ECO_IO_SETTING_CHANGES = "IO Setting Changes";
inline constexpr const char* WEP_ECO_PLACEMENT_CHANGES = "Placement Changes";
inline constexpr const char* WEP_ECO_UNPLACED_NODES = "Unplaced Nodes";
inline constexpr const char* WEP_ECO_PARTITIONS = "Partitions";

inline constexpr const char* WEP_ECO_SVG_CANVAS_REPORT_NAME = "ECO Canvas";
inline constexpr const char* WEP_ECO_COMPATIBLE_ORIGINS = "Compatible Origins";
// As the last part of a path it names the table; the parts before it name folders.
inline constexpr const char* WEP_GLOBAL_SIGNAL_DETAIL_TABLE_NAME = "Global Signal Details";

// Separates folder names in a path given to wep_get_folder_by_name and
// wep_get_table_by_name ("Place Stage||Global Signal Details").
inline constexpr const char* WEP_PATH_SEPARATOR = "||";
