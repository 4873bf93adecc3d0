# Creates (or overwrites) a project whose revision imports a BLIF netlist:
#   zorvant_fit -t blif-project.tcl <name> <netlist.blif> <device> ?<clock> <period>?... ?<key>=<value>?...
#       ?partition:<partition>=<instance>?... ?prpartition:<partition>=<instance>?...
#       ?region:<instance>=<box>?... ?pr:<instance>=<value>?... ?revision_type:<type>?
# run in the project's folder. The netlist path is stored as given (relative
# paths are relative to the project folder). Words "partition:<p>=<i>" are
# PARTITION assignments (partition p is instance i); "prpartition:<p>=<i>"
# makes the partition partially reconfigurable as well
# (PARTIAL_RECONFIGURATION_PARTITION ON); "region:<i>=<box>" gives instance i
# the PLACE_REGION box ("X1 Y1 X2 Y2"); "pr:<i>=<value>" is a
# PARTIAL_RECONFIGURATION_PARTITION assignment alone; "revision_type:<type>" sets
# REVISION_TYPE (PR_BASE, PR_IMPL); other words with "=" are
# settings of the revision (INI_VARS, "place_seed=3"); the others come in
# pairs, a clock port and its period ("clk 4ns").
set usage "usage: zorvant_fit -t blif-project.tcl <name> <netlist.blif> <device> ?<clock> <period>?... ?<key>=<value>?... ?partition:<partition>=<instance>?... ?prpartition:<partition>=<instance>?... ?region:<instance>=<box>?... ?pr:<instance>=<value>?... ?revision_type:<type>?"
if {$argc < 3} {
  puts stderr $usage
  exit 2
}
lassign $argv name netlist device
set clocks {}
set settings {}
set partitions {}
set prinstances {}
set regions {}
set pr_values {}
set revision_type ""
foreach word [lrange $argv 3 end] {
  if {[regexp {^(partition|prpartition|region|pr):([^=]*)=(.*)$} $word -> kind pname instance]} {
    if {$kind eq "region"} {
      lappend regions $pname $instance
      continue
    }
    if {$kind eq "pr"} {
      lappend pr_values $pname $instance
      continue
    }
    lappend partitions $pname $instance
    if {$kind eq "prpartition"} { lappend prinstances $instance }
  } elseif {[regexp {^(partition|prpartition|region|pr):} $word]} {
    puts stderr "blif-project.tcl: '$word' names no instance (partition:<partition>=<instance>)"
    exit 2
  } elseif {[string match revision_type:* $word]} {
    set revision_type [string range $word 14 end]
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
foreach instance $prinstances {
  set_instance_assignment -name PARTIAL_RECONFIGURATION_PARTITION ON -to $instance
}
foreach {instance value} $pr_values {
  set_instance_assignment -name PARTIAL_RECONFIGURATION_PARTITION $value -to $instance
}
foreach {instance box} $regions {
  set_instance_assignment -name PLACE_REGION $box -to $instance
}
if {$revision_type ne ""} {
  set_global_assignment -name REVISION_TYPE $revision_type
}
project_close
