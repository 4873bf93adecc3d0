# Runs every algorithm of `eco run` on compiled circuits, each from the design
# as compiled (the run is undone before the next), and prints one line per
# circuit and algorithm:
#     eco_run <circuit> <algorithm> ok <seconds> <outcome line>
#     eco_run <circuit> <algorithm> refused <seconds> <reason>
# then "eco_run_refusals <n> count". A circuit is compiled in a folder of its
# own below the work folder, on the smaller device when it fits and the
# larger one otherwise, its clocks (the latches' control nets) at 1 ns.
#
#     zorvant_fit -t eco_run_algorithms.tcl <work folder> <netlist.blif>...
load_package eco_advanced
load_package eco

set algorithms {ir_spar high_effort reroute replace resynthesis retiming bypass_removal wirelut_removal skew_opt
  clear_tbff optimize_tbff pre_place apl fit_part jiv}
set bin [file dirname [info nameofexecutable]]
set project_script [file join [file dirname [file dirname [file normalize [info script]]]] scripts blif-project.tcl]

if {[llength $argv] < 2} {
  puts stderr "usage: zorvant_fit -t eco_run_algorithms.tcl <work folder> <netlist.blif>..."
  exit 2
}
set work [file normalize [lindex $argv 0]]
file mkdir $work

# The clock nets of a BLIF netlist: the control nets of its latches.
proc blif_clocks {path} {
  set clocks {}
  set f [open $path]
  while {[gets $f line] >= 0} {
    if {[regexp {^\s*\.latch\s+\S+\s+\S+\s+\S+\s+(\S+)} $line -> clock] && $clock ni {NIL} && $clock ni $clocks} {
      lappend clocks $clock
    }
  }
  close $f
  return $clocks
}

# Compiles the circuit in `dir`: the project, then the flow to the end of the fitter.
proc compile {dir blif} {
  set pairs {}
  foreach clock [blif_clocks $blif] { lappend pairs $clock 1ns }
  foreach device {ZX1S ZX2M} {
    file delete -force $dir
    file mkdir $dir
    file copy $blif [file join $dir design.blif]
    cd $dir
    set failed [catch {
      exec [file join $::bin zorvant_fit] -t $::project_script p design.blif $device {*}$pairs 2>@1
      exec [file join $::bin zorvant_sh] --flow compile p -c p -end fitter >compile.log 2>@1
    } why]
    cd $::work
    if {!$failed} { return $device }
  }
  error "does not compile: $why"
}

set refusals 0
foreach blif [lmap path [lrange $argv 1 end] { file normalize $path }] {
  set name [file rootname [file tail $blif]]
  set dir [file join $work $name]
  if {[catch {compile $dir $blif} device]} {
    puts "eco_run $name compile refused 0 $device"
    incr refusals
    continue
  }
  cd $dir
  project_open p
  eco load_design final
  foreach algorithm $algorithms {
    message_log -clear
    set t0 [clock milliseconds]
    set failed [catch {eco run $algorithm} answer]
    set seconds [format %.1f [expr {([clock milliseconds] - $t0) / 1000.0}]]
    if {$failed} {
      puts "eco_run $name $algorithm refused $seconds [string map {\n { }} $answer]"
      incr refusals
      continue
    }
    set outcome ""
    foreach m [message_log] {
      if {[lindex $m 1] eq "info" && [string match "*: worst setup slack*" [lindex $m 3]]} { set outcome [lindex $m 3] }
    }
    puts "eco_run $name $algorithm ok $seconds $outcome"
    catch {eco undo}
  }
  catch {eco unload_design}
  catch project_close
  cd $work
}
puts "eco_run_refusals $refusals count"
