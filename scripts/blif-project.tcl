# Creates (or overwrites) a project whose revision imports a BLIF netlist:
#   zorvant_fit -t blif-project.tcl <name> <netlist.blif> <device> ?<clock> <period>?...
# run in the project's folder. The netlist path is stored as given (relative
# paths are relative to the project folder).
if {$argc < 3 || $argc % 2 == 0} {
  puts stderr "usage: zorvant_fit -t blif-project.tcl <name> <netlist.blif> <device> ?<clock> <period>?..."
  exit 2
}
lassign $argv name netlist device
project_new $name -overwrite
set_global_assignment -name NETLIST_FILE $netlist
set_global_assignment -name DEVICE $device
foreach {clock period} [lrange $argv 3 end] {
  set_instance_assignment -name CLOCK_PERIOD $period -to $clock
}
project_close
