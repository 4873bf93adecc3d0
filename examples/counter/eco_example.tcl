# An ECO on the compiled counter example: load the routed snapshot, remove a
# connection and make another one, tie a LUT input off to VCC, put a wire LUT
# into a connection and place it, then commit. The timing summary is printed
# before and after the changes.
#
#     zorvant_fit -t eco_example.tcl      (in the folder of counter.zpf)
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

# The setup summary (one line per clock) is posted by the command itself.
proc timing_summary {when} {
  say "timing summary $when the changes:"
  fitter_timing_summary -setup -panel_name "Summary $when the changes"
}

project_open counter
eco_load_design -snapshot routed
say "loaded snapshot: [get_loaded_snapshot]"
timing_summary before

set lut a_n5
set other a_n1
set old [driver_of $lut DATAA]
say "$lut DATAA is driven by $old"

# Cut the connection, then drive the port from a register instead.
remove_connection -from $old -to $lut -port DATAA
make_connection -from {a_q[1]} -to $lut -port DATAA
say "$lut DATAA is now driven by [driver_of $lut DATAA]"

# Tie an input of another LUT to VCC.
make_connection -tieoff vcc -to $other -port DATAB
say "$other DATAB tied off: [lsearch -inline [atom_lines $other] {in * DATAB *}]"

# A wire LUT between the register and the LUT, placed next to the LUT.
create_wirelut -name eco_wire -from {a_q[1]} -to $lut -port DATAA
place_node -name eco_wire
say "eco_wire placed at [get_node_location -name eco_wire]"
say "checkpoint depth: [get_eco_checkpoint]"

eco_commit_design
timing_summary after
say "done"
