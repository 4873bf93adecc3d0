# Checks of a design merged from a divide-and-conquer split, for the tests
# of the road (sourced after netlist_sim.tcl and partition_views.tcl): the simulated values and the
# atoms of the loaded design by their plain names (without the prefix of
# the split partition they went through), and the use of its routing.

proc routing_ok {} { expr {![catch {eco check_netlist} r] && $r == 1} }

# The simulated values of every non-LUT input, the atoms named without the
# path of the split partition they went through.
proc plain_values {} {
  rename ::dump_fitter_netlist ::dnc_mc_real_dump
  proc ::dump_fitter_netlist {} { regsub -all {"dcp_\d+\|} [::dnc_mc_real_dump] {"} }
  try {
    sim_sink_values
  } finally {
    rename ::dump_fitter_netlist {}
    rename ::dnc_mc_real_dump ::dump_fitter_netlist
  }
}
proc same_values {a b} {
  if {[dict size $a] != [dict size $b]} { return 0 }
  dict for {k v} $a { if {![dict exists $b $k] || [dict get $b $k] ne $v} { return 0 } }
  return 1
}

# The routing elements in use and, of them, the uses by a second source
# (0: no routing resource is overused): {used shared}.
proc element_use {} {
  set owner {}
  set shared 0
  foreach route [dump_routes {} atoms] {
    lassign $route src sink port elements
    foreach e $elements {
      if {![dict exists $owner $e]} { dict set owner $e $src } elseif {[dict get $owner $e] ne $src} { incr shared }
    }
  }
  list [dict size $owner] $shared
}

# The non-port atoms of the loaded design by their plain name: a dict name -> kind.
proc plain_atoms {} {
  set out [dict create]
  foreach line [split [dump_fitter_netlist] \n] {
    if {[string match "routing records*" $line]} break
    if {[regexp {^  atom \d+ "([^"]*)" (\S+)} $line -> name kind]} {
      if {$kind in {BOUNDARY_PORT BLACKBOX}} continue
      dict set out [regsub {^dcp_\d+\|} $name {}] $kind
    }
  }
  return $out
}
