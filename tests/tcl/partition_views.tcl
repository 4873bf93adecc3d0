# Views of the partitions of the loaded design in the design dump, shared by
# the partition tests.

# The atoms of a block netlist in the design dump: "<name> <location>" each.
proc block_atoms {block} {
  set out {}
  set in 0
  foreach line [split [dump_fitter_netlist] \n] {
    if {[regexp {^netlist \d+ namespace "([^"]*)"} $line -> ns]} { set in [expr {$ns eq $block}]; continue }
    if {!$in} continue
    if {[regexp {^  atom \d+ "([^"]*)" (\S+)} $line -> name kind]} { set current "$name $kind"; continue }
    if {[info exists current] && [regexp {^    place (\S+)} $line -> where]} {
      lappend out "$current $where"
      unset current
    }
  }
  lsort $out
}

# The routes of the design dump, one per routed input: {source sink port
# elements}, the source and the sink by atom id (the source "" when the tree
# starts at no atom output), the elements from the source down. With them,
# `atoms`: id -> {block name} of the atoms (boundary ports left out) of the
# given blocks.
proc dump_routes {blocks atomsVar} {
  upvar 1 $atomsVar atoms
  set atoms {}
  set in ""
  set routing 0
  set records {}
  foreach line [split [dump_fitter_netlist] \n] {
    if {[regexp {^netlist \d+ namespace "([^"]*)"} $line -> ns]} {
      set in [expr {$ns in $blocks ? $ns : ""}]
      continue
    }
    if {[string match "routing records*" $line]} { set routing 1; continue }
    if {!$routing} {
      if {$in ne "" && [regexp {^  atom (\d+) "([^"]*)" (\S+)} $line -> id name kind] && $kind ne "BOUNDARY_PORT"} {
        dict set atoms $id [list $in $name]
      }
      continue
    }
    if {[regexp {^  (\d+): \S+ \S+ \S+ \S+ (-?\d+) flags=\S+ (.*)$} $line -> r parent rest]} {
      dict set records $r [list $parent $rest]
    }
  }
  set routes {}
  dict for {r rec} $records {
    lassign $rec parent rest
    if {![regexp {atom (\d+) in (\S+)} $rest -> id port]} continue
    set path {}
    set up $parent
    while {$up != -1} {
      lassign [dict get $records $up] above text
      if {$above == -1} break
      if {[regexp {^element \S+ (\S+)} $text -> element]} { set path [linsert $path 0 $element] }
      set up $above
    }
    set src ""
    regexp {atom (\d+) out } [lindex [dict get $records $up] 1] -> src
    lappend routes [list $src $id $port $path]
  }
  return $routes
}

# The name of an atom of `atoms` (dump_routes), else "#<id>".
proc atom_label {atoms id} {
  if {[dict exists $atoms $id]} { return [lindex [dict get $atoms $id] 1] }
  return "#$id"
}

# The routes between the atoms of a block: "<source> <sorted elements>" for
# each route from an atom of the block, its elements those on the way to
# inputs of the block's atoms (branches to sinks outside are left out, as a
# partition export leaves them).
proc block_routes {block} {
  set routes {}
  foreach route [dump_routes [list $block] atoms] {
    lassign $route src id port path
    if {![dict exists $atoms $id] || ![dict exists $atoms $src]} continue
    dict lappend routes [atom_label $atoms $src] {*}[lmap e $path { string cat e: $e }]
  }
  set out {}
  dict for {source items} $routes { lappend out [list $source [lsort -unique $items]] }
  lsort $out
}

# The routes ending at inputs of a block's atoms, one per input: "<source>
# <sink atom> <sink port> <elements from the source down>", the source named
# when it is an atom of the block and "outside" otherwise.
proc block_sink_routes {block} {
  set out {}
  foreach route [dump_routes [list $block] atoms] {
    lassign $route src id port path
    if {![dict exists $atoms $id]} continue
    set source [expr {[dict exists $atoms $src] ? [atom_label $atoms $src] : "outside"}]
    lappend out [list $source [atom_label $atoms $id] $port $path]
  }
  lsort $out
}

# Every route (one per input) that starts or ends at an atom of a block:
# "<source> <sink> <sink port> <elements from the source down>", atoms of the
# block by name, others by id (activation keeps the ids of the atoms outside
# and the names of those inside).
proc routes_touching {block} {
  set out {}
  foreach route [dump_routes [list $block] atoms] {
    lassign $route src id port path
    if {$src eq "" || (![dict exists $atoms $src] && ![dict exists $atoms $id])} continue
    lappend out [list [atom_label $atoms $src] [atom_label $atoms $id] $port $path]
  }
  lsort $out
}

# The routes (one per input) from an atom of block `a` to an atom of block
# `b`, either way: "<source> <sink> <sink port> <elements from the source down>".
proc routes_between {a b} {
  set out {}
  foreach route [dump_routes [list $a $b] atoms] {
    lassign $route src id port path
    if {![dict exists $atoms $id] || ![dict exists $atoms $src]} continue
    if {[lindex [dict get $atoms $src] 0] eq [lindex [dict get $atoms $id] 0]} continue
    lappend out [list [atom_label $atoms $src] [atom_label $atoms $id] $port $path]
  }
  lsort $out
}
