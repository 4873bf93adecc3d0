# Creates (or overwrites) a project whose revision imports a BLIF netlist:
#   zorvant_fit -t blif-project.tcl <name> <netlist.blif> <device> ?<clock> <period>?... ?<key>=<value>?...
#       ?partition:<partition>=<instance>?...
# run in the project's folder. The netlist path is stored as given (relative
# paths are relative to the project folder). Words "partition:<p>=<i>" are
# PARTITION assignments (partition p is instance i); other words with "=" are
# settings of the revision (INI_VARS, "place_seed=3"); the others come in
# pairs, a clock port and its period ("clk 4ns").
set usage "usage: zorvant_fit -t blif-project.tcl <name> <netlist.blif> <device> ?<clock> <period>?... ?<key>=<value>?... ?partition:<partition>=<instance>?..."
if {$argc < 3} {
  puts stderr $usage
  exit 2
}
lassign $argv name netlist device
set clocks {}
set settings {}
set partitions {}
foreach word [lrange $argv 3 end] {
  if {[string match partition:* $word]} {
    set at [string first = $word]
    if {$at < 0} {
      puts stderr "blif-project.tcl: '$word' names no instance (partition:<partition>=<instance>)"
      exit 2
    }
    lappend partitions [string range $word 10 [expr {$at - 1}]] [string range $word [expr {$at + 1}] end]
  } elseif {[string first = $word] > 0} {
    lappend settings $word
  } else {
    lappend clocks $word
  }
}
if {[llength $clocks] % 2 != 0} {
  puts stderr "blif-project.tcl: clock '[lindex $clocks end]' has no period"
  puts stderr $usage
  exit 2
}
project_new $name -overwrite
set_global_assignment -name NETLIST_FILE $netlist
set_global_assignment -name DEVICE $device
if {[llength $settings] > 0} {
  set_global_assignment -name INI_VARS [join $settings ";"]
}
foreach {clock period} $clocks {
  set_instance_assignment -name CLOCK_PERIOD $period -to $clock
}
foreach {partition instance} $partitions {
  set_instance_assignment -name PARTITION $partition -to $instance
}
project_close
