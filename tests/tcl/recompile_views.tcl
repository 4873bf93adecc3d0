# Views of the loaded design before and after a recompile, shared by the
# recompile tests.

# atom name -> location; "atom:PORT" -> {driver.PORT routing path} of every
# input (boxes and boundary ports of partitions left out). The routing path
# of an input: the names of the elements from its sink record up to its
# tree's root, then "root" (empty when it has no sink record); read from the
# design dump, so that it holds for atoms in any partition.
proc design_state {} {
  set locs [dict create]
  set inputs [dict create]
  set name ""
  set names [dict create]
  set wanted {}
  set records [dict create]
  set sinks [dict create]
  set routing 0
  foreach line [split [dump_fitter_netlist] \n] {
    if {[string match "routing records*" $line]} { set routing 1; continue }
    if {$routing} {
      if {[regexp {^  (\d+): \S+ \S+ \S+ \S+ (-?\d+) flags=\S+ (.*)$} $line -> r parent rest]} {
        dict set records $r [list $parent $rest]
        if {[regexp {^port \d+ atom (\d+) in (\d+\[\d+\])} $rest -> atom key]} { dict set sinks $atom:$key $r }
      }
      continue
    }
    if {[regexp {^  atom (\d+) "((?:[^"\\]|\\.)*)" (\S+)} $line -> id name kind]} {
      if {$kind in {BLACKBOX BOUNDARY_PORT}} { set name ""; continue }
      dict set locs $name unplaced
    } elseif {[string match "  *" $line] && ![string match "    *" $line]} {
      set name ""
    } elseif {$name ne "" && [regexp {^    place (\S+)} $line -> loc]} {
      dict set locs $name $loc
    } elseif {$name ne "" && [regexp {^    in \d+ (\S+) idx \d+ .* usage (\d+) .* <- \d+ "((?:[^"\\]|\\.)*)"\.(\S+)} $line -> port type src sport]} {
      # The routing names a sink by its port type and literal.
      set literal 0
      regexp {\[(\d+)\]$} $port -> literal
      lappend wanted $name:$port $id:$type\[$literal\] $src.$sport
    }
  }
  foreach {key sink src} $wanted {
    set path {}
    if {[dict exists $sinks $sink]} {
      set r [dict get $sinks $sink]
      lassign [dict get $records $r] r
      while {$r >= 0 && [dict exists $records $r]} {
        lassign [dict get $records $r] parent rest
        lappend path [expr {[string match "element *" $rest] ? [lindex [split $rest] end] : "root"}]
        set r $parent
      }
    }
    dict set inputs $key [list $src $path]
  }
  return [list $locs $inputs]
}

# What moved or lost its route although nothing about it changed; what the
# recompile left unplaced or unrouted.
proc compare_states {before after removed} {
  lassign $before locs0 in0
  lassign $after locs1 in1
  set moved {}
  dict for {n loc} $locs0 {
    if {$n in $removed} continue
    if {![dict exists $locs1 $n] || [dict get $locs1 $n] ne $loc} { lappend moved $n }
  }
  set rerouted {}
  dict for {t v} $in0 {
    lassign $v src path
    if {![dict exists $in1 $t]} continue
    lassign [dict get $in1 $t] src1 path1
    if {$src1 eq $src && $path1 ne $path} { lappend rerouted $t }
  }
  set unplaced [lmap {n loc} $locs1 { if {$loc ne "unplaced"} continue; set n }]
  set unrouted [lmap {t v} $in1 { if {[llength [lindex $v 1]] >= 2 || [string match *~* $t]} continue; set t }]
  return [list moved $moved rerouted $rerouted unplaced $unplaced unrouted $unrouted]
}
