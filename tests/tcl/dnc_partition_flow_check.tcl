# Helper of dnc_partition_flow.test, run in a process of its own in the
# project folder of a split: zorvant_fit -t dnc_partition_flow_check.tcl <partition>
# Loads the planned design, splits it again as the makefile's split cut it
# (the split is the same on every load), reads the partition's database
# <partition>.zdb back into its partition and prints one line: the import's
# answer, the counts of the partition's placed atoms inside and outside its
# box, and the answers of check_netlist and check_placement.
set p [lindex $argv 0]
project_open p
load_package eco
load_package eco_advanced
eco load_design planned
foreach key {dnc_region_constraints dnc_vio_interface dnc_use_partitioner dnc_split_force_export} {
  eco set_ini_on $key
}
catch {eco dnc_split keep_alive,no_regions,no_jiv}
eco set_ini_off post_apl_partition_flow
eco __internal_test_dnc_split flow_active 0
set import [eco import_partition $p $p.zdb]
lassign [dict get [eco __internal_test_dnc_split grid] $p] x0 y0 x1 y1
set inside 0
set outside 0
set atom ""
foreach line [split [dump_fitter_netlist] \n] {
  if {[regexp {^  atom \d+ "([^"]*)" (\S+)} $line -> atom type]} {
    if {$type in {BLACKBOX BOUNDARY_PORT} || [eco get_info partition $atom] ne $p} { set atom "" }
    continue
  }
  if {$atom ne "" && [regexp {^    place X(\d+)_Y(\d+)_} $line -> x y]} {
    if {$x < $x0 || $x > $x1 || $y < $y0 || $y > $y1} { incr outside } else { incr inside }
    set atom ""
  }
}
puts [list $import $inside $outside [eco check_netlist] [eco check_placement]]
