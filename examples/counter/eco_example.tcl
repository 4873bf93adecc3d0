# An ECO on the compiled counter example that shortens the worst failing
# setup path: load the routed snapshot, report the worst path, cut the late
# signal at the last LUT of the path and drive that LUT input from the
# path's own end register instead (a one-LUT loop), then commit. The timing
# summary is printed before and after the change.
#
#     zorvant_fit -t eco_example.tcl ?project?     (in the project's folder;
#                                                    default project: counter)
load_package eco_advanced
load_package eco

proc say {text} { post_message -type info "eco_example: $text" }

# The lines of one atom in the design dump.
proc atom_lines {name} {
  set out {}
  set inside 0
  foreach line [split [dump_fitter_netlist] \n] {
    if {[string match "  atom *" $line]} {
      set inside [expr {[string first " \"$name\" " $line] >= 0}]
    } elseif {![string match "    *" $line]} {
      set inside 0
    }
    if {$inside} { lappend out [string trim $line] }
  }
  return $out
}

# The node driving input `port` of a node ("" when none).
proc driver_of {name port} {
  foreach line [atom_lines $name] {
    if {[regexp "^in \[0-9\]+ $port idx .*<- \[0-9\]+ \"(\[^\"\]*)\"" $line -> src]} { return $src }
  }
  return ""
}

# The setup summary (one line per clock) is posted by the command itself;
# answers the posted table without its title.
proc timing_summary {when} {
  say "timing summary $when the change:"
  message_log -clear
  fitter_timing_summary -setup -panel_name "Summary $when the change"
  lrange [lmap m [message_log] { lindex $m 3 }] 1 end
}

# The atom of a timing node ("a_n5|DATAA" -> a_n5).
proc atom_of {node} { string range $node 0 [expr {[string last | $node] - 1}] }

# Reports the worst setup path with its arcs and answers {row arcs}: the
# report's row ({path slack from to launch latch arrival required}) and the
# path's timing nodes from launch to capture, read from the posted report.
proc worst_setup_path {} {
  message_log -clear
  set rows [report_timing -setup -npaths 1 -detail path_only -panel_name "Worst setup path"]
  set nodes {}
  foreach m [message_log] {
    if {[regexp {^ +-?[0-9.]+ +-?[0-9.]+ +(?:uTco|CELL|IC(?: \([a-z]+\))?) +(.+)$} [lindex $m 3] -> node]} {
      lappend nodes $node
    }
  }
  list [lindex $rows 0] $nodes
}

project_open [expr {$argc > 0 ? [lindex $argv 0] : "counter"}]
eco_load_design -snapshot routed
say "loaded snapshot: [get_loaded_snapshot]"
set before [timing_summary before]

lassign [worst_setup_path] worst nodes
lassign $worst - slack from to launch latch
if {$worst eq "" || $slack >= 0} {
  say "no failing setup path: nothing to change"
  return
}
# The path ends <source> -> <lut>|<port> -> <lut>|COMBOUT -> <register>|D.
if {[llength $nodes] < 4} {
  error "eco_example: the worst path $from -> $to has no LUT before its end register"
}
lassign [lrange $nodes end-3 end] source_out lut_in - reg_in
set reg [atom_of $reg_in]
set lut [atom_of $lut_in]
set port [string range $lut_in [string length $lut]+1 end]
set source [atom_of $source_out]
if {[driver_of $lut $port] ne $source} {
  error "eco_example: $lut $port is not driven by $source, as the path report says"
}
say "worst path: $from -> $to ($launch -> $latch), slack $slack ns; its late signal enters $lut $port from $source"

# Re-drive the LUT input: the deep cone behind it leaves the path.
remove_connection -from $source -to $lut -port $port
make_connection -from $reg -to $lut -port $port
say "$lut $port is now driven by [driver_of $lut $port]"

eco_commit_design
if {[timing_summary after] eq $before} {
  error "eco_example: the change left the timing summary as it was"
}
lassign [lindex [report_timing -setup -npaths 1 -detail summary -panel_name "Worst setup path after the change"] 0] \
  - slack from to
say "worst setup path now: $from -> $to, slack $slack ns"
say "done"
