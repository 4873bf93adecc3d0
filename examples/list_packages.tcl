# Loads the library's five packages into the fitter's shell and lists their commands.
foreach pkg {eco eco_advanced fitter_draw fitter_utilities netlist} {
  load_package $pkg
  set commands [lsort [info commands ::zorvant::${pkg}::*]]
  if {$pkg eq "eco"} { lappend commands {*}[info commands ::zorvant::eco::eco::*] }
  puts "$pkg [package present ::zorvant::$pkg]: [llength $commands] commands"
  foreach c $commands { puts "  [string range $c [string length ::zorvant::${pkg}::] end]" }
}
